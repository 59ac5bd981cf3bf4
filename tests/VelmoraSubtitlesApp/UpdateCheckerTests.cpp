/*
 * Drives the update checker against a local HTTPS server, with a settings store in memory and a
 * clock the tests set by hand. A typical test prepares the server's answer, makes a checker,
 * starts a check, waits for its worker and runs the queued calls, then compares the published
 * state, the signal counts and the stored time of the last check. A check that succeeds moves that
 * time on; one that fails leaves it and the announcement as they were. The last tests compare
 * version strings without a server.
 */
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"

#include "AppTestSupport.hpp"
#include "DebugLineCapture.hpp"
#include "LoopbackHttps.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using apptest::RecordingServer;

const std::string lastCheckKey(UpdateChecker::lastCheckKey);
const std::string newer = R"({"version":"1.3","dmg_url":"https://example.org/v1.3.dmg","notes":"Fixes"})";
const UpdateManifest newerManifest{"1.3", "https://example.org/v1.3.dmg", "Fixes", std::nullopt, std::nullopt};
const std::string failed = "Не удалось проверить обновления";

constexpr double day = 86400;
constexpr double noon = 1'773'489'600; // 2026-03-14 12:00 UTC

// The Russian interface without a string table: texts are their keys.
class UpdateCheckerTest : public ::testing::Test {
protected:
    // The host is stored before a test can make a checker, so a plain test reaches the local
    // server; the test about a missing host removes it.
    UpdateCheckerTest() { store->setString(UpdateChecker::hostKey, server.host()); }

    [[nodiscard]] std::unique_ptr<UpdateChecker> makeChecker(std::chrono::milliseconds timeout = 2s)
    {
        auto checker = std::make_unique<UpdateChecker>(
            store, std::make_shared<apptest::LoopbackHttpsClient>(), *localizer,
            UpdateChecker::Configuration{.now = [this] { return moment(); }, .currentVersion = "1.2.0", .timeout = timeout});
        // No receiver object is given, so Qt runs these lambdas directly on the thread that emits,
        // which the atomic counters allow for. Like the clock, they capture the fixture, which
        // therefore has to outlive the checker.
        QObject::connect(checker.get(), &UpdateChecker::availableChanged, [this] { ++availableSignals; });
        QObject::connect(checker.get(), &UpdateChecker::lastCheckMessageChanged, [this] { ++messageSignals; });
        QObject::connect(checker.get(), &UpdateChecker::isCheckingChanged, [this] { ++checkingSignals; });
        return checker;
    }
    [[nodiscard]] std::chrono::system_clock::time_point moment() const
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(now.load())));
    }
    void checkAndWait(UpdateChecker& checker, bool manual)
    {
        // The order matters: waitUntilIdle() returns once the worker is done, but the signals it
        // queued are emitted when deliverQueuedCalls() runs. Without that last step a test would
        // count just the signal sent at the start.
        checker.check(manual);
        checker.waitUntilIdle();
        apptest::deliverQueuedCalls();
    }

    const apptest::InterfaceLanguage russian{AppLanguage::russian, StringTable()};
    // A pointer, so that a test can switch the language; makeChecker() reads it, so the switch has
    // to come before that call.
    const Localizer* localizer = &russian.localizer();
    RecordingServer server{RecordingServer::Method::get, std::string(UpdateChecker::manifestPath)};
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    std::atomic<double> now{noon};
    std::atomic<int> availableSignals{0};
    std::atomic<int> messageSignals{0};
    std::atomic<int> checkingSignals{0};
};

TEST_F(UpdateCheckerTest, ANewerVersionIsAnnouncedAndTheDayMovesOn)
{
    server.respond(200, newer);
    auto checker = makeChecker();
    EXPECT_FALSE(checker->isChecking());
    checker->check(true);
    checker->waitUntilIdle();
    // Read before the queued calls are delivered: the result is in place as soon as the worker is
    // idle, ahead of its signals.
    EXPECT_EQ(checker->available(), newerManifest);
    EXPECT_EQ(checker->lastCheckMessage(), "Доступна версия 1.3");
    EXPECT_FALSE(checker->isChecking());
    EXPECT_EQ(store->real(lastCheckKey), noon);
    // On, then off again.
    apptest::deliverQueuedCalls();
    EXPECT_EQ(checkingSignals.load(), 2);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().accept, "application/json");
}

// Receivers in the interface thread never run on the worker: what the worker
// publishes waits for the interface thread's event loop.
TEST_F(UpdateCheckerTest, SignalsAreEmittedOnTheCheckersThread)
{
    server.respond(200, newer);
    auto checker = makeChecker();
    std::vector<const QThread*> emitters;
    for (const auto signal :
         {&UpdateChecker::availableChanged, &UpdateChecker::lastCheckMessageChanged, &UpdateChecker::isCheckingChanged}) {
        QObject::connect(checker.get(), signal, [&emitters] { emitters.push_back(QThread::currentThread()); });
    }
    checker->check(true);
    checker->waitUntilIdle();
    // Only the start of the check, on the caller's thread, has been emitted.
    EXPECT_EQ(emitters.size(), 1u);
    EXPECT_EQ(checker->lastCheckMessage(), "Доступна версия 1.3");
    apptest::deliverQueuedCalls();
    // One at the start plus three queued: the announcement, the message and the end of the check.
    EXPECT_EQ(emitters.size(), 4u);
    for (const auto* thread : emitters) EXPECT_EQ(thread, QThread::currentThread());
}

TEST_F(UpdateCheckerTest, TheSameOrAnOlderVersionClearsTheAnnouncement)
{
    server.respond(200, newer);
    auto checker = makeChecker();
    checkAndWait(*checker, true);
    for (const std::string version : {"1.2.0", "1.2", "1.1.9"}) {
        SCOPED_TRACE(version);
        server.respond(200, R"({"version":")" + version + R"(","dmg_url":"https://example.org/v.dmg"})");
        // A minute is far less than a day, yet the check goes out: the once-a-day limit belongs to
        // checkAutomatically(), and check(false) does not apply it.
        now = now + 60;
        checkAndWait(*checker, false);
        EXPECT_EQ(checker->available(), std::nullopt);
        EXPECT_EQ(checker->lastCheckMessage(), "У вас последняя версия (1.2.0)");
        EXPECT_EQ(store->real(lastCheckKey), now.load());
    }
    // Every assignment of the announcement notifies; an unchanged text does not.
    EXPECT_EQ(availableSignals.load(), 4);
    EXPECT_EQ(messageSignals.load(), 2);
}

TEST_F(UpdateCheckerTest, AFailedCheckKeepsTheAnnouncementAndTheDay)
{
    struct Case {
        std::string name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"server error", 500, newer},
        {"not found", 404, newer},
        {"not JSON", 200, "<html>"},
        {"empty body", 200, ""},
        {"a list", 200, "[" + newer + "]"},
        {"version missing", 200, R"({"dmg_url":"https://example.org/v.dmg"})"},
        {"version a number", 200, R"({"version":2,"dmg_url":"https://example.org/v.dmg"})"},
        {"dmg_url null", 200, R"({"version":"2.0","dmg_url":null})"},
        {"a note a number", 200, R"({"version":"2.0","dmg_url":"https://example.org/v.dmg","notes_en":5})"},
        {"empty version", 200, R"({"version":"","dmg_url":"https://example.org/v.dmg"})"},
        {"a version of 400 KB", 200, R"({"version":")" + std::string(400 * 1024, '9') + R"(","dmg_url":"https://example.org/v.dmg"})"},
        {"a version of 65 characters", 200, R"({"version":"2.)" + std::string(63, '0') + R"(","dmg_url":"https://example.org/v.dmg"})"},
        {"a right-to-left override", 200, R"({"version":"2.0\u202e1.0","dmg_url":"https://example.org/v.dmg"})"},
        {"a zero-width joiner", 200, R"({"version":"2\u200d.0","dmg_url":"https://example.org/v.dmg"})"},
        {"a line break", 200, R"({"version":"2.0\nfree","dmg_url":"https://example.org/v.dmg"})"},
        {"a NUL", 200, R"({"version":"2.0\u0000","dmg_url":"https://example.org/v.dmg"})"},
        {"a line separator", 200, R"({"version":"2.0\u2028","dmg_url":"https://example.org/v.dmg"})"},
        {"user information in the link", 200, R"({"version":"2.0","dmg_url":"https://user:pw@example.org/v.dmg"})"},
        {"http disk image", 200, R"({"version":"2.0","dmg_url":"http://example.org/v.dmg"})"},
        {"a bare path", 200, R"({"version":"2.0","dmg_url":"/downloads/v.dmg"})"},
        {"no host", 200, R"({"version":"2.0","dmg_url":"https:///v.dmg"})"},
        {"not a URL", 200, R"({"version":"2.0","dmg_url":"https://exa mple.org/v.dmg"})"},
        {"over a megabyte", 200,
         R"({"version":"2.0","dmg_url":"https://example.org/v.dmg","notes":")" + std::string(UpdateChecker::maxManifestBytes, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(200, newer);
        // The settings store is shared by the rounds, so each starts with a good check at noon
        // that sets a known announcement and stored time.
        now = noon;
        auto checker = makeChecker();
        checkAndWait(*checker, true);
        ASSERT_EQ(checker->available(), newerManifest);

        server.respond(c.status, c.body);
        // Two days on, a success would store noon + 172800, so finding noon at the end shows that
        // neither failed check was counted.
        now = noon + 2 * day;
        checkAndWait(*checker, false);
        EXPECT_EQ(checker->lastCheckMessage(), "Доступна версия 1.3") << "an automatic check changes no text";
        checkAndWait(*checker, true);
        EXPECT_EQ(checker->lastCheckMessage(), failed);
        EXPECT_EQ(checker->available(), newerManifest);
        EXPECT_EQ(store->real(lastCheckKey), noon);
        EXPECT_FALSE(checker->isChecking());
    }
}

TEST_F(UpdateCheckerTest, AVersionOfSixtyFourCharactersInAnyScriptIsShown)
{
    // Four ASCII characters and 60 letters of two UTF-8 bytes give 64 characters in 124 bytes, so
    // the limit counts characters, not bytes. Both versions are newer than 1.2.0 by their first
    // number, 2.
    std::string cyrillic = "2.0-";
    for (int i = 0; i < 60; ++i) cyrillic += "б";
    for (const std::string& version : {"2." + std::string(62, '0'), cyrillic}) {
        SCOPED_TRACE(version);
        server.respond(200, R"({"version":")" + version + R"(","dmg_url":"https://example.org/v.dmg"})");
        auto checker = makeChecker();
        checkAndWait(*checker, true);
        ASSERT_TRUE(checker->available().has_value());
        EXPECT_EQ(checker->available()->version, version);
        EXPECT_EQ(checker->lastCheckMessage(), "Доступна версия " + version);
    }
}

TEST_F(UpdateCheckerTest, TheDiskImageSchemeMayBeWrittenInCapitals)
{
    server.respond(200, R"({"version":"1.3","dmg_url":"HTTPS://example.org/v.dmg"})");
    auto checker = makeChecker();
    checkAndWait(*checker, true);
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->dmgURL, "HTTPS://example.org/v.dmg");
}

TEST_F(UpdateCheckerTest, ATimeoutIsAFailure)
{
    server.respond(200, newer);
    // The answer is held back, so the 200 ms run out first. A failed first check stores no time at
    // all, which leaves the next automatic check due.
    server.hold();
    auto checker = makeChecker(200ms);
    checkAndWait(*checker, true);
    EXPECT_EQ(checker->lastCheckMessage(), failed);
    EXPECT_EQ(checker->available(), std::nullopt);
    EXPECT_FALSE(store->hasValue(lastCheckKey));
    EXPECT_FALSE(checker->isChecking());
}

TEST_F(UpdateCheckerTest, ACheckerDestroyedDuringACheckStopsItAndPublishesNothing)
{
    server.respond(200, newer);
    server.hold();
    auto checker = makeChecker();
    checker->check(true);
    // Waits until the request has reached the server; otherwise the checker could be destroyed
    // before anything was under way and the test would prove nothing.
    server.waitUntilHeld();
    checker.reset();
    EXPECT_EQ(checkingSignals.load(), 1);
    EXPECT_EQ(messageSignals.load(), 0);
    EXPECT_FALSE(store->hasValue(lastCheckKey));
}

TEST_F(UpdateCheckerTest, WithoutAHostNoCheckIsMadeAndOnlyAManualOneSaysSo)
{
    store->removeObject(UpdateChecker::hostKey);
    apptest::DebugLineCapture debug("velmora.updates");
    auto checker = makeChecker();
    checker->checkAutomatically();
    checkAndWait(*checker, false);
    EXPECT_EQ(checker->lastCheckMessage(), "");
    checkAndWait(*checker, true);
    EXPECT_EQ(checker->lastCheckMessage(), "Источник обновлений ещё не настроен");
    EXPECT_EQ(checkingSignals.load(), 0);
    EXPECT_TRUE(server.received().empty());
    // One line for each of the three attempts, the silent automatic ones included.
    EXPECT_EQ(debug.captured().size(), 3u);

    store->setString(UpdateChecker::hostKey, "user@" + server.host());
    checkAndWait(*checker, true);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(UpdateCheckerTest, AutomaticChecksRunAtMostOnceADay)
{
    struct Case {
        std::string name;
        std::optional<double> lastCheck;
        bool checks;
    };
    // The limit is strict: 86400 seconds since the last check are not enough, 86401 are. A stored
    // time in the future counts as due, and the check then overwrites it with the present.
    const std::vector<Case> cases = {
        {"never checked", std::nullopt, true},
        {"an hour ago", noon - 3600, false},
        {"exactly a day ago", noon - day, false},
        {"a day and a second ago", noon - day - 1, true},
        // A clock that was once set years ahead must not stop the checks for good.
        {"in the future", noon + 365 * day, true},
    };
    server.respond(200, newer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastCheck) {
            store->setReal(lastCheckKey, *c.lastCheck);
        } else {
            store->removeObject(lastCheckKey);
        }
        const auto before = server.received().size();
        auto checker = makeChecker();
        checker->checkAutomatically();
        checker->waitUntilIdle();
        EXPECT_EQ(server.received().size() - before, c.checks ? 1u : 0u);
        // The optional is read only in rounds without a check, and each of those has a stored
        // time.
        EXPECT_EQ(store->real(lastCheckKey), c.checks ? noon : *c.lastCheck);
        EXPECT_EQ(checker->available().has_value(), c.checks);
    }
}

TEST_F(UpdateCheckerTest, StatusTextsFollowTheInterfaceLanguage)
{
    apptest::ScopedEnvironment noOverride("VELMORA_RESOURCES_DIR", std::nullopt);
    const apptest::InterfaceLanguage english(AppLanguage::english, StringTable::forLocalisation(AppPaths::resourcesFolder(), {"en"}));
    localizer = &english.localizer();
    server.respond(200, newer);
    auto checker = makeChecker();
    checkAndWait(*checker, true);
    EXPECT_EQ(checker->lastCheckMessage(), "Version 1.3 is available");
    server.respond(500, "");
    checkAndWait(*checker, true);
    EXPECT_EQ(checker->lastCheckMessage(), "Could not check for updates");
}

TEST(UpdateCheckerVersionTest, ComparesDottedNumbers)
{
    struct Case {
        std::string candidate;
        std::string reference;
        bool newer;
    };
    // Parts are compared as numbers from the left, so 10 beats 9, and an absent part counts as
    // zero: 1.2 and 1.2.0 are equal and neither is newer. Empty parts are skipped, so 1..3 reads
    // as 1.3. A sign is read, as 1.0 is newer than 1.-1. A part that is no whole number, such as
    // 1b, or that overflows 64 bits does not lift the candidate above a zero in the same place;
    // 9223372036854775807 still fits.
    const std::vector<Case> cases = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"2.0-beta", "2.0", false},
        {"2.b", "2.0", false},
        {"2.1b", "2.0", false},
        {"1..3", "1.2", true},
        {".1.3.", "1.2", true},
        {"1.+2", "1.2", false},
        {"1.2", "1.+2", false},
        {"1.-1", "1.0", false},
        {"1.0", "1.-1", true},
        {"1.+-2", "1.0", false},
        {"1.+", "1.0", false},
        {"1. 2", "1.0", false},
        {"1.99999999999999999999", "1.0", false},
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"0.0.1", "0.0.0", true},
        {"", "0.0.0", false},
        {"2", "10", false},
        {"10", "9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate + " vs " + c.reference);
        EXPECT_EQ(UpdateChecker::isVersion(c.candidate, c.reference), c.newer);
    }
}

TEST(UpdateCheckerVersionTest, TheRunningVersionIsTheBuildsDottedVersion)
{
    const std::string version = UpdateChecker::currentVersion();
    EXPECT_FALSE(version.empty());
    // Other characters would make a part unreadable as a number and so spoil the comparison with
    // what the server offers.
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

} // namespace
} // namespace velmora::app
