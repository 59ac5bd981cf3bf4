#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"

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

bool relaunch(const std::vector<std::filesystem::path>& documents)
{
    const auto executable = AppPaths::installedExecutable();
    if (!executable) {
        return false;
    }
    QStringList arguments;
    for (const auto& document : documents) {
        arguments << QString::fromStdString(document.string());
    }
    // A start that failed leaves this process to carry on in the new language.
    if (!QProcess::startDetached(QString::fromStdString(executable->string()), arguments)) {
        return false;
    }
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    return true;
}

} // namespace velmora::app::LanguageSupport
