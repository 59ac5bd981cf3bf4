#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <filesystem>
#include <vector>

// Reads and stores the interface language, tells an installation from before
// the language choice, and relaunches the application after a change.
namespace velmora::app::LanguageSupport {

// english only when "interfaceLanguage" holds exactly "en".
[[nodiscard]] AppLanguage selected(const SettingsStore& store);

// Stores "interfaceLanguage" and a one-element "AppleLanguages", which picks
// the string table at the next start, and writes them to disk at once.
void save(AppLanguage language, SettingsStore& store);

// True when "anonymousAnalyticsConsentDecisionMade" is true or any value is
// stored under "subtitleSettingsVersion" or "showGuideAtLaunch".
[[nodiscard]] bool isExistingInstallation(const SettingsStore& store);

// For an installed application, starts a new instance of the executable
// with the given documents and asks the running one to quit; true then. When
// the start fails, or for test programs and binaries in a build folder (not
// installed applications), nothing happens, false is returned and the caller
// carries on. On the main thread.
bool relaunch(const std::vector<std::filesystem::path>& documents = {});

} // namespace velmora::app::LanguageSupport
