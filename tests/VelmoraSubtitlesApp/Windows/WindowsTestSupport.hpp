#pragma once

// The one QApplication of the widget tests (offscreen, from the suite's
// environment) and a project model built headless around fakes.

#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app::windowstest {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "velmora_app_windows_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices outlive a static application at exit.
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// Runs the event loop until `done` holds or a generous time has passed.
inline bool processEventsUntil(const std::function<bool()>& done)
{
    application();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30'000) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// X without a window manager, while it lives: a window of the application
// that goes leaves the focus on the root window, and none of its windows is
// active until one is activated.
class NoWindowManager final : public QObject {
public:
    NoWindowManager() { application().installEventFilter(this); }
    ~NoWindowManager() override { application().removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isWindow()) {
                QApplication::setActiveWindow(nullptr);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Answers the message box that a question asked and waited for opens: on the
// next turn of the event loop, keeps the box's texts and clicks the button
// whose text is `button`. Nothing is answered once the answer is gone.
class BoxAnswer final : public QObject {
public:
    explicit BoxAnswer(const QString& button)
    {
        QTimer::singleShot(0, this, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            details = box->informativeText();
            for (QAbstractButton* candidate : box->buttons()) {
                if (candidate->text() == button) {
                    candidate->click();
                }
            }
        });
    }

    QString text;
    QString details;
};

// Shows the window and makes it the active one.
inline bool activate(QWidget& window)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return processEventsUntil([&window] { return window.isActiveWindow(); });
}

class FakePasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override { this->text = text; }
    void setData(const std::string&, std::span<const std::uint8_t>) override {}
    [[nodiscard]] std::vector<PasteboardItem> items() const override { return {}; }
    [[nodiscard]] std::int64_t changeCount() const override { return 0; }
    std::string text;
};

class FakeDesktop final : public DesktopServices {
public:
    bool openURL(const QUrl&) override { return true; }
    [[nodiscard]] bool hasFontManager() const override { return fontManager; }
    bool fontManager = false;
};

class FakeFonts final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string&, double) const override { return installed; }
    // Every font asked for, or none.
    bool installed = false;
};

// The model's dialogs, left open until the test answers them.
class FakeFileDialog final : public FileDialog {
public:
    void chooseFileOrFolder(const std::string&, const std::filesystem::path&, Completion completion) override
    {
        pending = std::move(completion);
    }
    Close chooseSaveLocation(const std::filesystem::path&, const std::string&, const std::string&, Completion completion) override
    {
        pending = std::move(completion);
        return {};
    }
    Completion pending;
};

struct ModelFixture {
    FakeFileDialog dialogs;
    testsupport::TemporaryFolder folder;
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    FakePasteboard pasteboard;
    FakeDesktop desktop;
    FakeFonts fonts;
    std::unique_ptr<ProjectViewModel> model;

    ModelFixture()
    {
        application();
        model = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = std::nullopt,
            .settingsWriteDelay = std::chrono::milliseconds(0),
            .fileDialog = &dialogs,
        });
    }

    // The log lines after the model's own start lines, without their time.
    [[nodiscard]] std::vector<std::string> logTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : model->logLines()) {
            texts.push_back(line.size() > 11 ? line.substr(11) : line);
        }
        return texts;
    }

    [[nodiscard]] bool logged(const std::string& text) const
    {
        for (const auto& line : logTexts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
};

} // namespace velmora::app::windowstest
