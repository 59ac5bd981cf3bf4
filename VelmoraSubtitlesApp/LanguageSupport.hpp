#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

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

// For an installed application, starts a new instance of the executable and
// asks the running one to quit (also when the start failed); on the main
// thread. Test programs and binaries in a build folder are not installed
// applications: for them nothing happens and the caller carries on.
void relaunch();

} // namespace velmora::app::LanguageSupport
