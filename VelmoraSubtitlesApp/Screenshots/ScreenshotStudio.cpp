/*
 * Builds the surroundings a scene runs in and keeps the list of registered scenes. The constructor
 * works in a fixed order: it writes the language to a settings file in the temporary home, starts
 * the application services over that file, then creates the preview and the project model on top
 * of them. The model borrows most of what it uses from the studio's members, which therefore have
 * to outlive it.
 */
#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

namespace velmora::app::screenshots {

class ScreenshotStudio::NoDesktop final : public DesktopServices {
public:
    // Reports success, so callers carry on as if the address had been opened.
    bool openURL(const QUrl&) override { return true; }
    // As with a font manager installed: the settings card at its widest.
    [[nodiscard]] bool hasFontManager() const override { return true; }
};

namespace {

std::vector<Scene>& registry()
{
    // Local to the function, so the list is created on first use. Registrations run during static
    // initialisation, whose order across source files is not fixed, and a global list might not
    // exist yet.
    static std::vector<Scene> all;
    return all;
}

} // namespace

ScreenshotStudio::ScreenshotStudio(const std::string& language) : desktop_(std::make_unique<NoDesktop>())
{
    const std::filesystem::path home = home_.path().toStdString();
    const auto settingsFile = home / "settings.json";
    // As a language choice stores it: the table and the formatting follow.
    const auto settings = SettingsStore::open(settingsFile);
    // The setters write the file at once, so both values are on disk before the services are
    // created over it.
    settings->setStringArray("AppleLanguages", {language});
    settings->setString("interfaceLanguage", language);
    AppServices::Configuration configuration;
    configuration.paths = {.settingsFile = settingsFile, .resourcesFolder = AppPaths::resourcesFolder(), .crashMarkerFolder = std::nullopt};
    services_ = std::make_unique<AppServices>(std::move(configuration));
    auto preview = std::make_unique<PreviewController>(PreviewController::Services{
        .backend = previewMedia_,
        .clock = clock_,
        .text = services_->localizer(),
        .analytics = nullptr,
        .playbackClock = std::make_unique<SilentPlaybackClock>(),
        .plan = nullptr,
    });
    // Ownership passes to the model below, so the plain pointer is taken first. It is valid as
    // long as the model is.
    preview_ = preview.get();
    // The settings pointer shares no ownership: it is built on an empty shared_ptr, so releasing
    // it deletes nothing and the services keep the store. This holds because model_ is declared
    // after the members it refers to and is destroyed before them.
    model_ = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
        .settings = std::shared_ptr<SettingsStore>(std::shared_ptr<void>(), &services_->settings()),
        .localizer = services_->localizer(),
        .clock = clock_,
        .preview = std::move(preview),
        .pasteboard = pasteboard_,
        .desktop = *desktop_,
        .fonts = fonts_,
        .sessionLogFile = home / "session.log",
        .settingsWriteDelay = std::chrono::milliseconds{0},
        .resourcesFolder = AppPaths::resourcesFolder(),
        // No scene prepares a model.
        .discoverModels = [] { return std::vector<speech::DiscoveredWhisperModel>{}; },
    });
}

// Defined here, where NoDesktop is complete, because destroying the unique_ptr to it needs the
// full type.
ScreenshotStudio::~ScreenshotStudio() = default;

DesktopServices& ScreenshotStudio::desktop() noexcept { return *desktop_; }

std::filesystem::path ScreenshotStudio::folder() const { return std::filesystem::path(home_.path().toStdString()) / "files"; }

void ScreenshotStudio::addOwnText(std::string text) { ownTexts_.push_back(std::move(text)); }

// Collected anew from the model on each call, so it should be called once the scene has set its
// state.
std::vector<std::string> ScreenshotStudio::ownTexts() const
{
    std::vector<std::string> texts = ownTexts_;
    const ProjectViewModel& model = *model_;
    if (model.summary()) {
        texts.push_back(model.summary()->sequenceName);
    }
    if (model.inputURL()) {
        texts.push_back(model.inputURL()->filename().string());
    }
    for (const auto& draft : model.subtitleDrafts()) {
        texts.push_back(draft.text);
    }
    for (const auto& line : model.logLines()) {
        texts.push_back(line);
    }
    return texts;
}

SceneRegistration::SceneRegistration(std::string name, std::function<QWidget*(ScreenshotStudio&)> make)
{
    registry().push_back({std::move(name), std::move(make)});
}

const std::vector<Scene>& scenes() { return registry(); }

} // namespace velmora::app::screenshots
