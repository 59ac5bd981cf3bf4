/*
 * Keeps the chosen interface language in the settings store and starts a fresh process of the same
 * binary. A change has to be saved before the new instance starts, because that process reads the
 * settings anew.
 */
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include "VelmoraSpeech/SpeechFolders.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace velmora::app::LanguageSupport {
namespace {

const char* const interfaceLanguageKey = "interfaceLanguage";
const char* const preferredLanguagesKey = "AppleLanguages";

} // namespace

AppLanguage selected(const SettingsStore& store)
{
    // A missing value or any other text, "en-US" included, gives Russian.
    return store.string(interfaceLanguageKey) == "en" ? AppLanguage::english : AppLanguage::russian;
}

void save(AppLanguage language, SettingsStore& store)
{
    const std::string value(rawValue(language));
    store.setString(interfaceLanguageKey, value);
    store.setStringArray(preferredLanguagesKey, {value});
    // Comes after both values are set, so that one write covers the pair.
    store.synchronize();
}

bool isExistingInstallation(const SettingsStore& store)
{
    // A stored false does not count for the first key, but does for the other two.
    return store.boolean("anonymousAnalyticsConsentDecisionMade") || store.hasValue("subtitleSettingsVersion") ||
           store.hasValue("showGuideAtLaunch");
}

std::optional<RelaunchCommand> relaunchCommand(QStringList launchArguments)
{
    auto executable = speech::SpeechFolders::runningExecutable();
    if (!executable) {
        return std::nullopt;
    }
    return RelaunchCommand{.program = std::move(*executable), .arguments = std::move(launchArguments)};
}

bool startNewInstance(const RelaunchCommand& command)
{
    // The detached process outlives this one, and its arguments go as a list, with no shell to
    // quote them for.
    return QProcess::startDetached(QString::fromStdString(command.program.string()), command.arguments);
}

} // namespace velmora::app::LanguageSupport
