#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include "VelmoraSpeech/SpeechFolders.hpp"

#include <QCoreApplication>
#include <QMetaObject>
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
    return store.string(interfaceLanguageKey) == "en" ? AppLanguage::english : AppLanguage::russian;
}

void save(AppLanguage language, SettingsStore& store)
{
    const std::string value(rawValue(language));
    store.setString(interfaceLanguageKey, value);
    store.setStringArray(preferredLanguagesKey, {value});
    store.synchronize();
}

bool isExistingInstallation(const SettingsStore& store)
{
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

bool relaunch(const RelaunchCommand& command)
{
    // A start that failed leaves this process to carry on.
    if (!QProcess::startDetached(QString::fromStdString(command.program.string()), command.arguments)) {
        return false;
    }
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    return true;
}

} // namespace velmora::app::LanguageSupport
