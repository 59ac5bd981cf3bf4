#pragma once

// Stand-ins for the services a project model is built from, and the fixture
// that builds one headless: null preview, no callbacks, an in-memory store
// unless a test gives a file, a manual clock and a log file in a scratch folder.

#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <deque>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::app::projecttest {

// The one application object of the test program.
inline QCoreApplication& coreApplication()
{
    static int argc = 1;
    static char name[] = "velmora_app_project_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs the event loop until `done` holds or a generous time has passed.
inline bool processEventsUntil(const std::function<bool()>& done, qint64 limitMilliseconds = 30'000)
{
    coreApplication();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMilliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Loads and runs the event loop until the load has ended, then stops: what
// the load queued for the main thread after it (the preview, the model's
// preparation) is still to run, as it was right after a load that read the
// document in place.
inline bool loadProject(ProjectViewModel& model, const std::filesystem::path& url)
{
    coreApplication();
    bool ended = false;
    model.load(url, [&ended] { ended = true; });
    QElapsedTimer timer;
    timer.start();
    while (!ended) {
        if (timer.elapsed() > 30'000) {
            return false;
        }
        // One pass at a time: the actions a delivery queues wait for the next.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// An in-memory clipboard: what the model put on it, and items a test places.
class FakePasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override
    {
        texts.push_back(text);
        content = {{PasteboardEntry{"text/plain", std::vector<std::uint8_t>(text.begin(), text.end())}}};
        ++changes;
    }
    void setData(const std::string& type, std::span<const std::uint8_t> data) override
    {
        content = {{PasteboardEntry{type, std::vector<std::uint8_t>(data.begin(), data.end())}}};
        ++changes;
    }
    [[nodiscard]] std::vector<PasteboardItem> items() const override { return content; }
    [[nodiscard]] std::int64_t changeCount() const override { return changes; }
    std::vector<std::string> texts;
    std::vector<PasteboardItem> content;
    std::int64_t changes = 0;
};

class FakeDesktop final : public DesktopServices {
public:
    bool openURL(const QUrl& url) override
    {
        opened.push_back(url);
        return true;
    }
    void revealFile(const std::filesystem::path& file, std::function<void(bool)> done) override
    {
        revealed.push_back(file);
        done(revealWorks);
    }
    [[nodiscard]] bool hasFontManager() const override { return fontManager; }
    bool openFontManager() override
    {
        ++fontManagerStarts;
        return fontManagerStarts <= fontManagerStartsThatWork;
    }
    std::vector<QUrl> opened;
    std::vector<std::filesystem::path> revealed;
    bool revealWorks = true;
    bool fontManager = false;
    int fontManagerStarts = 0;
    int fontManagerStartsThatWork = 0;
};

class FakeFonts final : public FontCatalog {
public:
    explicit FakeFonts(std::set<std::string> families = {}) : families(std::move(families)) {}
    [[nodiscard]] bool hasFont(const std::string& family, double) const override { return families.contains(family); }
    [[nodiscard]] std::string substituteFamily(const std::string& family) const override
    {
        const auto found = substitutes.find(family);
        return found == substitutes.end() ? family : found->second;
    }
    std::set<std::string> families;
    std::map<std::string, std::string> substitutes;
};

struct ModelFixture {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    std::shared_ptr<const StringTable> strings = std::make_shared<const StringTable>();
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    FakePasteboard pasteboard;
    FakeDesktop desktop;
    FakeFonts fonts;
    std::optional<std::filesystem::path> logFile = folder / "state" / "Velmora Subtitles" / "session.log";
    std::chrono::milliseconds settingsWriteDelay{0};
    std::optional<std::filesystem::path> applicationSupportFolder = folder / "data";
    std::optional<std::filesystem::path> resourcesFolder = folder / "resources";
    AnalyticsClient* analytics = nullptr;
    // One per make(), from the store and table of that moment; each model keeps its own.
    std::deque<Localizer> localizers;

    ModelFixture() { coreApplication(); }

    [[nodiscard]] std::unique_ptr<ProjectViewModel> make()
    {
        const Localizer& localizer = localizers.emplace_back(strings, store);
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = logFile,
            .settingsWriteDelay = settingsWriteDelay,
            .applicationSupportFolder = applicationSupportFolder,
            .resourcesFolder = resourcesFolder,
            .analytics = analytics,
        });
    }
};

} // namespace velmora::app::projecttest
