#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include <QStringList>

#include <filesystem>
#include <optional>

// Reads and stores the interface language, tells an installation from before
// the language choice, and starts the application anew after a change.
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
// build tree), with the arguments given (its options: the documents of its
// start are no longer what is open); the new process inherits the
// environment and the working folder. None when the running executable
// cannot be found.
[[nodiscard]] std::optional<RelaunchCommand> relaunchCommand(QStringList launchArguments);

// Starts the command as a new process; false when it did not start. Whether
// the running instance then quits is the caller's to decide.
bool startNewInstance(const RelaunchCommand& command);

} // namespace velmora::app::LanguageSupport
