/*
 * Builds the application's services over one shared settings store and one shared HTTP client. The
 * members are initialised in the order the class declares them, and each initialiser reads members
 * built before it: the paths open the settings, and the settings choose the string table. A later
 * change of the stored language reaches the localizer only through applyInterfaceLanguage(), which
 * repeats that choice.
 */
#include "VelmoraSubtitlesApp/AppServices.hpp"

#include "Platform/Http/CurlHttpClient.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

std::shared_ptr<SettingsStore> openSettings(const AppServices::Paths& paths)
{
    return paths.settingsFile ? SettingsStore::open(*paths.settingsFile) : SettingsStore::inMemory();
}

// The application's own list ("AppleLanguages", written by the language
// choice), else the system's interface languages without their regions.
std::vector<std::string> preferredLanguages(const SettingsStore& settings)
{
    // A stored list that is empty counts as no choice and falls through to the system's languages.
    if (auto own = settings.stringArray("AppleLanguages"); own && !own->empty()) return *own;
    std::vector<std::string> languages;
    for (const QString& language : QLocale::system().uiLanguages()) {
        // Keeps what stands before the first hyphen, so "en-US" gives "en"; the order of
        // preference stays, and a language listed with two regions appears twice.
        languages.push_back(language.section(u'-', 0, 0).toStdString());
    }
    return languages;
}

} // namespace

AppServices::Paths AppServices::Paths::standard()
{
    const auto logs = AppPaths::logsFolder();
    return {.settingsFile = AppPaths::settingsFile(),
            .resourcesFolder = AppPaths::resourcesFolder(),
            .crashMarkerFolder = logs ? std::optional(*logs / "Running") : std::nullopt};
}

AppServices::AppServices() : AppServices(Configuration{}) {}

AppServices::AppServices(Configuration configuration)
    : paths_(std::move(configuration.paths)),
      settings_(openSettings(paths_)),
      http_(configuration.http ? std::move(configuration.http) : std::make_shared<platform::CurlHttpClient>()),
      localizer_(std::make_shared<const StringTable>(StringTable::forLocalisation(paths_.resourcesFolder, preferredLanguages(*settings_))),
                 settings_),
      analytics_(settings_, http_,
                 [this, analytics = std::move(configuration.analytics)]() mutable {
                     // diagnostics_ is declared after analytics_ and does not exist yet when this
                     // callback is made. The callback reaches it through `this`, so it may run
                     // only once diagnostics_ has been built.
                     analytics.crashCounting = [this](bool enabled) { diagnostics_.setEnabled(enabled); };
                     return std::move(analytics);
                 }()),
      diagnostics_(paths_.crashMarkerFolder, analytics_),
      updates_(settings_, http_, localizer_, std::move(configuration.updates))
{
    kestrow::Logging::shared().setLogLevel(configuration.engineLogLevel);
}

void AppServices::applyInterfaceLanguage()
{
    localizer_.replaceTable(
        std::make_shared<const StringTable>(StringTable::forLocalisation(paths_.resourcesFolder, preferredLanguages(*settings_))));
}

} // namespace velmora::app
