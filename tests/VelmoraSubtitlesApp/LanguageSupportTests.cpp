/*
 * Checks which stored values select the interface language, which keys mark an earlier
 * installation, and how the program finds and starts its own binary. The tables pair a lambda that
 * fills a fresh in-memory store with the answer expected from it, so no case sees another's keys.
 * Saving is tested through a file and a second open, since the store that was written to could
 * answer from memory. The installation check gets a small directory tree built step by step, asked
 * before and after the resources appear.
 */
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// The match is exact in bytes and in type: another case, a trailing blank, an unknown code or a
// list holding "en" gives Russian, just as a missing key does.
TEST(LanguageSupportTest, OnlyExactlyEnSelectsEnglish)
{
    struct Case {
        std::string name;
        std::function<void(SettingsStore&)> store;
        AppLanguage expected;
    };
    const std::vector<Case> cases = {
        {"absent", [](SettingsStore&) {}, AppLanguage::russian},
        {"ru", [](SettingsStore& s) { s.setString("interfaceLanguage", "ru"); }, AppLanguage::russian},
        {"EN", [](SettingsStore& s) { s.setString("interfaceLanguage", "EN"); }, AppLanguage::russian},
        {"en with a blank", [](SettingsStore& s) { s.setString("interfaceLanguage", "en "); }, AppLanguage::russian},
        {"de", [](SettingsStore& s) { s.setString("interfaceLanguage", "de"); }, AppLanguage::russian},
        {"a list holding en", [](SettingsStore& s) { s.setStringArray("interfaceLanguage", {"en"}); }, AppLanguage::russian},
        {"en", [](SettingsStore& s) { s.setString("interfaceLanguage", "en"); }, AppLanguage::english},
    };
    for (const auto& c : cases) {
        // The loop's expectation prints neither the case nor the stored value, so the trace has to
        // name it on failure.
        SCOPED_TRACE(c.name);
        auto store = SettingsStore::inMemory();
        c.store(*store);
        EXPECT_EQ(LanguageSupport::selected(*store), c.expected);
    }
}

TEST(LanguageSupportTest, SaveStoresTheLanguageAndThePreferredLanguageList)
{
    // One file serves all rounds, so from the second round on a save has to replace what the round
    // before left there.
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    for (const auto language : allAppLanguages) {
        auto store = SettingsStore::open(file);
        LanguageSupport::save(language, *store);
        // The first store is still alive here, so the values must be in the file by the time save
        // returns; leaving the write to the destructor would fail.
        auto reopened = SettingsStore::open(file);
        EXPECT_EQ(reopened->string("interfaceLanguage"), std::string(rawValue(language)));
        EXPECT_EQ(reopened->stringArray("AppleLanguages"), std::vector<std::string>{std::string(rawValue(language))});
        EXPECT_EQ(LanguageSupport::selected(*reopened), language);
    }
}

TEST(LanguageSupportTest, TellsAnEarlierInstallationByItsKeys)
{
    struct Case {
        std::string name;
        std::function<void(SettingsStore&)> store;
        bool expected;
    };
    // The consent key counts by its value, so a stored false is no sign of an earlier
    // installation. The settings version and the guide flag count by being there: 0, a text and
    // false all give true. A language alone proves nothing, so choosing one does not turn a new
    // installation into an old one.
    const std::vector<Case> cases = {
        {"nothing stored", [](SettingsStore&) {}, false},
        {"consent decided", [](SettingsStore& s) { s.setBoolean("anonymousAnalyticsConsentDecisionMade", true); }, true},
        {"consent not decided", [](SettingsStore& s) { s.setBoolean("anonymousAnalyticsConsentDecisionMade", false); }, false},
        {"settings version 0", [](SettingsStore& s) { s.setInteger("subtitleSettingsVersion", 0); }, true},
        {"settings version as text", [](SettingsStore& s) { s.setString("subtitleSettingsVersion", "x"); }, true},
        {"guide flag false", [](SettingsStore& s) { s.setBoolean("showGuideAtLaunch", false); }, true},
        {"only a language", [](SettingsStore& s) { s.setString("interfaceLanguage", "en"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = SettingsStore::inMemory();
        c.store(*store);
        EXPECT_EQ(LanguageSupport::isExistingInstallation(*store), c.expected);
    }
}

// The relaunch starts this very binary again, a build tree's as well as an
// installed one, with the arguments given.
TEST(LanguageSupportTest, RelaunchesTheRunningBinaryWithItsOwnArguments)
{
    // The arguments go in without a program name and must come back in the same order with nothing
    // added.
    const auto command = LanguageSupport::relaunchCommand({"project.fcpxml", "--flag"});
    ASSERT_TRUE(command.has_value());
    // The test program lies in the build tree, as under scripts/run.
    EXPECT_EQ(command->program, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_FALSE(AppPaths::isInstalledExecutable(command->program));
    EXPECT_EQ(command->arguments, (QStringList{"project.fcpxml", "--flag"}));

    // A program that does not start leaves this one running: the caller carries on.
    EXPECT_FALSE(LanguageSupport::startNewInstance({.program = "/nonexistent/velmora-subtitles", .arguments = {}}));
}

TEST(LanguageSupportTest, TellsAnInstalledApplication)
{
    testsupport::TemporaryFolder prefix;
    std::filesystem::create_directories(prefix / "bin");
    const auto executable = prefix / "bin" / "velmora-subtitles";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // first check. It gets no execute permission, which the check therefore does not ask for.
    std::ofstream(executable) << "#!/bin/sh\n";
    EXPECT_FALSE(AppPaths::isInstalledExecutable(executable)); // no resources beside it
    std::filesystem::create_directories(prefix / "share" / "velmora-subtitles");
    EXPECT_TRUE(AppPaths::isInstalledExecutable(executable));
    // The resources are in place by now, yet a path in the same folder with another name, where no
    // file was made, is still refused.
    EXPECT_FALSE(AppPaths::isInstalledExecutable(prefix / "bin" / "velmora_app_tests"));
}

} // namespace
} // namespace velmora::app
