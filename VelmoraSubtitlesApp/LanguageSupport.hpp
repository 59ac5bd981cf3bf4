#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <QStringList>

#include <filesystem>
#include <optional>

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

// How the running instance starts again after a change of language.
struct RelaunchCommand {
    std::filesystem::path program;
    QStringList arguments;
};

// The running binary itself, wherever it lies (an installed application or a
// build tree), with the arguments it was started with; the new process
// inherits the environment and the working folder. None when the running
// executable cannot be found.
[[nodiscard]] std::optional<RelaunchCommand> relaunchCommand(QStringList launchArguments);

// Starts the command as a new instance and asks the running one to quit;
// true then. When the start fails nothing else happens, false is returned
// and the caller carries on. On the main thread.
bool relaunch(const RelaunchCommand& command);

} // namespace velmora::app::LanguageSupport
