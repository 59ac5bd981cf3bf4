/*
 * Builds whole AppServices objects and checks the wiring between them: language choice, settings
 * file, update messages, crash markers and engine log level. isolated() supplies a configuration
 * with empty paths and a loopback HTTP client, and a test overrides just the fields it is about
 * before moving the configuration into AppServices. State that could outlive a test sits in a
 * temporary folder or, for the engine's log level, is saved and restored.
 */
#include "VelmoraSubtitlesApp/AppServices.hpp"

#include "AppTestSupport.hpp"
#include "LoopbackHttps.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velmora::app {
namespace {

std::size_t markerCount(const std::filesystem::path& markers)
{
    std::size_t count = 0;
    // The check comes first because directory_iterator throws on a missing folder; a folder not
    // created yet counts as 0.
    if (!std::filesystem::exists(markers)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(markers)) count += entry.path().extension() == ".marker";
    return count;
}

std::optional<std::filesystem::path> shippedResources()
{
    // Must live until resourcesFolder() has returned, so that the lookup runs inside this
    // environment scope.
    apptest::ScopedEnvironment noOverride("VELMORA_RESOURCES_DIR", std::nullopt);
    return AppPaths::resourcesFolder();
}

// Nothing on disk, no network: each test's services of its own.
AppServices::Configuration isolated()
{
    AppServices::Configuration configuration;
    configuration.paths = {};
    configuration.http = std::make_shared<apptest::LoopbackHttpsClient>();
    return configuration;
}

TEST(AppServicesTest, BuildsEveryServiceOverTheGivenPlacesAndWiresThemTogether)
{
    // Declared before the services, so it is destroyed after them.
    testsupport::TemporaryFolder folder;
    const auto settingsFile = folder / "settings.json";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // services are built.
    std::ofstream(settingsFile) << R"({"interfaceLanguage": "en", "AppleLanguages": ["en"]})";
    const auto markers = folder / "Running";
    auto configuration = isolated();
    configuration.paths = {.settingsFile = settingsFile, .resourcesFolder = shippedResources(), .crashMarkerFolder = markers};
    AppServices services(std::move(configuration));

    // The table of the stored preferred language, and the settings file behind the store.
    EXPECT_EQ(services.localizer().localized("Модель готова"), "Model ready");
    services.settings().setString("probe", "written");
    EXPECT_NE(testsupport::readFile(settingsFile).find("written"), std::string::npos);

    // The update checker speaks through the same localiser.
    services.updates().check(true);
    EXPECT_EQ(services.updates().lastCheckMessage(), "The update source is not configured yet");

    // The analytics switch drives crash counting in the given folder.
    services.analytics().setEnabled(true);
    EXPECT_TRUE(services.diagnostics().isSubscribed());
    EXPECT_EQ(markerCount(markers), 1u);
    services.analytics().setEnabled(false);
    EXPECT_FALSE(services.diagnostics().isSubscribed());
    EXPECT_EQ(markerCount(markers), 0u);
}

TEST(AppServicesTest, TwoSetsOfServicesShareNothing)
{
    AppServices first(isolated());
    AppServices second(isolated());
    LanguageSupport::save(AppLanguage::english, first.settings());
    first.analytics().setEnabled(true);
    EXPECT_FALSE(second.settings().hasValue("interfaceLanguage"));
    EXPECT_FALSE(second.settings().hasValue("anonymousAnalyticsEnabled"));
    EXPECT_EQ(first.localizer().language(), AppLanguage::english);
    // Nothing was saved in this store, and its localiser then reports Russian.
    EXPECT_EQ(second.localizer().language(), AppLanguage::russian);
    first.analytics().setEnabled(false);
}

TEST(AppServicesTest, SetsTheEnginesLogLevel)
{
    auto& logging = kestrow::Logging::shared();
    const auto previous = logging.logLevel();
    // With two different levels, at least one pass has to change the level, whatever it was
    // before.
    for (const auto level : {kestrow::Logging::LogLevel::debug, kestrow::Logging::LogLevel::none}) {
        auto configuration = isolated();
        configuration.engineLogLevel = level;
        AppServices services(std::move(configuration));
        EXPECT_EQ(logging.logLevel(), level);
    }
    // The logger is shared by the whole process; EXPECT_EQ does not leave the test, so this runs
    // after a mismatch too.
    logging.setLogLevel(previous);
}

} // namespace
} // namespace velmora::app
