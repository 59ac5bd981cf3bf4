#pragma once

// The editor window built headless: a project model over fakes in the chosen
// interface language, the model's stage and work set by hand, and alerts
// that the test answers instead of a modal box.

#include "ProjectViewModelTestAccess.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"
#include "WindowsTestSupport.hpp"
#include "tests/Support/InterviewProject.hpp"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

namespace editortest {

using Access = ProjectViewModelTestAccess;

// Records each alert; the test answers it (or leaves it open).
class FakeAlerts final : public EditorAlerts {
public:
    struct Shown {
        Alert alert;
        std::function<void(bool)> answer;
        bool closed = false;
    };

    Close present(QWidget&, const Alert& alert, std::function<void(bool destructive)> answered) override
    {
        shown.push_back({alert, std::move(answered), false});
        const std::size_t index = shown.size() - 1;
        return [this, index] { answer(index, false); };
    }

    // Closes alert `index` as the user would.
    void answer(std::size_t index, bool destructive)
    {
        Shown& alert = shown.at(index);
        if (alert.closed) {
            return;
        }
        alert.closed = true;
        if (alert.answer) {
            alert.answer(destructive);
        }
    }

    [[nodiscard]] std::size_t open() const
    {
        std::size_t count = 0;
        for (const auto& alert : shown) {
            count += alert.closed ? 0 : 1;
        }
        return count;
    }

    std::vector<Shown> shown;
};

inline SubtitleDraft draft(const std::string& text, double start)
{
    SubtitleDraft made;
    made.id = platform::UUID::random();
    made.text = text;
    made.start = start;
    made.end = start + 1.5;
    return made;
}

// A model in the interface language `language` ("ru", "en").
struct LanguageModel {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    std::optional<Localizer> localizer;
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    windowstest::FakePasteboard pasteboard;
    windowstest::FakeDesktop desktop;
    windowstest::FakeFonts fonts;
    // Qt's own dialogs, as the application opens them.
    QtFileDialog dialogs;
    std::unique_ptr<ProjectViewModel> model;

    explicit LanguageModel(const std::string& language = "ru")
    {
        windowstest::application();
        store->setString("interfaceLanguage", language);
        localizer.emplace(std::make_shared<const StringTable>(StringTable::forLocalisation(AppPaths::resourcesFolder(), {language})),
                          store);
        model = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = *localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = std::nullopt,
            .settingsWriteDelay = std::chrono::milliseconds(0),
            .discoverModels = [] { return std::vector<speech::DiscoveredWhisperModel>{}; },
            .fileDialog = &dialogs,
            .temporaryFolder = [this] { return folder.path(); },
        });
    }

    // A 12.5-second project of three clips, loaded by the model.
    void loadProject()
    {
        const auto media = folder.path() / "a.wav";
        const auto project = folder.path() / "Интервью.fcpxml";
        std::ofstream(project) << testsupport::interviewProject(media);
        bool ended = false;
        model->load(project, [&ended] { ended = true; });
        EXPECT_TRUE(windowstest::processEventsUntil([&ended] { return ended; }));
    }
};

// The editor's root in a window of the given size, shown.
struct EditorFixture : LanguageModel {
    FakeAlerts alerts;
    std::unique_ptr<QWidget> window;
    ContentView* view = nullptr;
    int settingsCardsMade = 0;

    explicit EditorFixture(QSize size = {460, 700}, ContentView::Cards cards = {}, const std::string& language = "ru")
        : LanguageModel(language)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The drop copies' folder, private as the user's own is: drops refuse any other.
        std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
        view = new ContentView(
            {.model = *model, .settings = *store, .clock = clock, .alerts = alerts, .updates = nullptr, .temporaryFolder = folder.path()},
            std::move(cards));
        layout->addWidget(view);
        window->resize(size);
        window->show();
        settle();
    }

    // Lets the layouts follow the last change.
    static void settle()
    {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    template <class T = QWidget>
    [[nodiscard]] T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    [[nodiscard]] bool shown(const char* name) const
    {
        const QWidget* widget = find(name);
        return widget != nullptr && widget->isVisibleTo(window.get());
    }
};

} // namespace editortest
} // namespace velmora::app
