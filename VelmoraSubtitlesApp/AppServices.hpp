#pragma once

#include "KestrowCore/Logging.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/AppDiagnosticsReporter.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace velmora::app {

// The application's services, built once, in one place: the running instance
// (the composition root) makes one and each test makes its own, and every
// service gets what it uses as constructor parameters from here. No service
// finds another through a global. Also sets the speech engine's process-wide
// log level, which nothing else sets.
class AppServices {
public:
    // Where the services keep their files; an absent one keeps nothing there.
    struct Paths {
        // The settings file; absent: the settings live in memory.
        std::optional<std::filesystem::path> settingsFile;
        // The string tables are read from "strings" in it.
        std::optional<std::filesystem::path> resourcesFolder;
        // The crash markers' folder; absent: no crash is counted.
        std::optional<std::filesystem::path> crashMarkerFolder;

        // The per-user locations of AppPaths.
        [[nodiscard]] static Paths standard();
    };

    struct Configuration {
        Paths paths = Paths::standard();
        // Null: the project's libcurl client.
        std::shared_ptr<platform::HttpClient> http;
        // Its crash counting is wired to the diagnostics reporter here.
        AnalyticsClient::Configuration analytics;
        UpdateChecker::Configuration updates;
        // The application never lets the engine log.
        kestrow::Logging::LogLevel engineLogLevel = kestrow::Logging::LogLevel::none;
    };

    // Opens the settings, chooses the string table from the preferred
    // languages stored in them (the system's when none are) and builds the
    // services over them.
    explicit AppServices(Configuration configuration);
    // With the standard paths and the project's HTTP client.
    AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    [[nodiscard]] const Paths& paths() const noexcept { return paths_; }
    [[nodiscard]] SettingsStore& settings() noexcept { return *settings_; }
    [[nodiscard]] platform::HttpClient& http() noexcept { return *http_; }
    [[nodiscard]] const Localizer& localizer() const noexcept { return localizer_; }
    [[nodiscard]] AnalyticsClient& analytics() noexcept { return analytics_; }
    [[nodiscard]] AppDiagnosticsReporter& diagnostics() noexcept { return diagnostics_; }
    [[nodiscard]] UpdateChecker& updates() noexcept { return updates_; }

    // The string table of the interface language now stored, for the first
    // start's choice: applied in this process before any window shows it.
    void applyInterfaceLanguage();

private:
    const Paths paths_;
    const std::shared_ptr<SettingsStore> settings_;
    const std::shared_ptr<platform::HttpClient> http_;
    Localizer localizer_;
    // The analytics client switches crash counting through the reporter, which
    // sends through the client: built in this order, gone in the reverse.
    AnalyticsClient analytics_;
    AppDiagnosticsReporter diagnostics_;
    UpdateChecker updates_;
};

} // namespace velmora::app
