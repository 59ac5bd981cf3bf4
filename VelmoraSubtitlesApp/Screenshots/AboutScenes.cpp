/*
 * Registers the scenes of the about window, and one of the settings window. Each about scene fills
 * in a Check, and about() turns it into an AboutView whose checker sends its requests to a
 * SceneServer instead of a network, so that what is shown depends on a fixed answer. A check that
 * runs is started before the view is returned: a scene that waits gets a view with the check
 * finished, and one that doesn't gets a view with the request still open.
 */
#include "ScreenshotStudio.hpp"

#include "Platform/Http/HttpError.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"
#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace velmora::app::screenshots {
namespace {

using namespace std::chrono_literals;

// The download server of a scene: a fixed manifest, a failure, or a
// request that stays open for a while and then fails.
class SceneServer final : public platform::HttpClient {
public:
    SceneServer(std::optional<std::string> body, std::chrono::milliseconds delay) : body_(std::move(body)), delay_(delay) {}

    // The delay comes before either outcome, so an open request looks the same whether it will
    // succeed or fail. A missing body becomes a transport error that is thrown, not a response
    // with an error status.
    platform::HttpResponse send(const platform::HttpRequest& request) override
    {
        std::this_thread::sleep_for(delay_);
        if (!body_) {
            throw platform::HttpError::transportFailed(request.url, "offline");
        }
        return {.status = 200, .headers = {}, .body = *body_, .bodyBytes = body_->size()};
    }
    platform::HttpResponse download(const platform::HttpRequest&, const std::filesystem::path&) override { return {}; }

private:
    std::optional<std::string> body_;
    std::chrono::milliseconds delay_;
};

// What one about scene asks for. No manifest means that the request fails. `wait` also chooses the
// server's delay: 0 ms when the scene waits for the result, 1500 ms when it is to be caught in the
// middle.
struct Check {
    bool run = false;
    std::optional<std::string> manifest;
    bool wait = true;
};

QWidget* about(ScreenshotStudio& studio, const Check& check)
{
    SettingsStore& settings = studio.services().settings();
    settings.setString(UpdateChecker::hostKey, "updates.velmora.app");
    // The pointer to the settings shares an empty owner, so it never deletes them: they belong to
    // the studio's services and must outlive the checker.
    auto* updates = new UpdateChecker(std::shared_ptr<SettingsStore>(std::shared_ptr<void>(), &settings),
                                      std::make_shared<SceneServer>(check.manifest, check.wait ? 0ms : 1500ms), studio.text(),
                                      UpdateChecker::Configuration{});
    auto* view = new AboutView(*updates, studio.text(), studio.desktop(), AboutView::standardLinks(), [] {});
    // The checker lives as long as the window that shows it.
    updates->setParent(view);
    if (check.run) {
        updates->check(true);
        if (check.wait) {
            updates->waitUntilIdle();
            // Delivers what was posted to this thread's objects during the wait, so that the view
            // has it before it is returned.
            QCoreApplication::sendPostedEvents();
        }
    }
    return view;
}

const std::string newer = R"({"version":"1.4.0","dmg_url":"https://velmora.app/download/linux",)"
                          R"("notes":"Faster recognition and a new title style.","notes_ru":"Распознавание быстрее, новый стиль титров.",)"
                          R"("notes_en":"Faster recognition and a new title style."})";

const SceneRegistration plain{"about", [](ScreenshotStudio& studio) { return about(studio, {}); }};
// The manifest names the running version itself, so this scene needs no change when the version
// goes up.
const SceneRegistration upToDate{"about-up-to-date", [](ScreenshotStudio& studio) {
                                     return about(studio, {.run = true,
                                                           .manifest = R"({"version":")" + UpdateChecker::currentVersion() +
                                                                       R"(","dmg_url":"https://velmora.app/download/linux"})",
                                                           .wait = true});
                                 }};
const SceneRegistration available{"about-update-available",
                                  [](ScreenshotStudio& studio) { return about(studio, {.run = true, .manifest = newer, .wait = true}); }};
const SceneRegistration failed{
    "about-check-failed", [](ScreenshotStudio& studio) { return about(studio, {.run = true, .manifest = std::nullopt, .wait = true}); }};
// The missing manifest matters only once the 1500 ms are over; until then the view shows a check
// in progress, so the picture has to be taken within that time.
const SceneRegistration checking{
    "about-checking", [](ScreenshotStudio& studio) { return about(studio, {.run = true, .manifest = std::nullopt, .wait = false}); }};

const SceneRegistration settings{
    "settings", [](ScreenshotStudio& studio) -> QWidget* { return new AppSettingsView(studio.text(), studio.services().settings(), {}); }};

} // namespace
} // namespace velmora::app::screenshots
