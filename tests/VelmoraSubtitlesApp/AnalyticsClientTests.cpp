/*
 * Drives the analytics client against a loopback HTTPS server and reads back what arrived. Each
 * client stands for one run of the application; clients made in the same test share the settings
 * store and the server, so a test can tell what lasts between runs from what belongs to one. Sends
 * happen in the background, so a test calls waitUntilIdle() before it looks at the server. The
 * cases cover consent, identifiers, once-only events, launches, style names, failures and the day
 * key.
 */
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"

#include "AppTestSupport.hpp"
#include "DebugLineCapture.hpp"
#include "LoopbackHttps.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using apptest::RecordingServer;

// The keys are spelled out here instead of being taken from the client, so renaming one there
// makes these tests fail. Users' stored choices depend on these exact names.
const char* const enabledKey = "anonymousAnalyticsEnabled";
const char* const decisionKey = "anonymousAnalyticsConsentDecisionMade";
const char* const installationIDKey = "anonymousAnalyticsInstallationID";
const char* const lastActiveDayKey = "anonymousAnalyticsLastActiveDay";

// 2026-03-14 12:00:00 UTC and a day later.
const auto march14 = std::chrono::system_clock::time_point(std::chrono::seconds(1'773'489'600));
const auto march15 = march14 + 24h;

// One running application: a client over the shared settings, as a new
// process would make it.
class AnalyticsClientTest : public ::testing::Test {
protected:
    // Sets only the host. No consent is stored, so analytics stays off until a test switches it
    // on.
    AnalyticsClientTest() { store->setString(AnalyticsClient::hostKey, server.host()); }

    [[nodiscard]] std::unique_ptr<AnalyticsClient> makeClient(std::chrono::system_clock::time_point now = march14,
                                                              std::chrono::milliseconds timeout = 2s)
    {
        // The clock is a fixed moment copied into the client, so the day changes only when a test
        // makes a client with another one. The crash counting callback points into the fixture,
        // which outlives the clients made in the test bodies.
        return std::make_unique<AnalyticsClient>(
            store, std::make_shared<apptest::LoopbackHttpsClient>(),
            AnalyticsClient::Configuration{.now = [now] { return now; },
                                           .appVersion = "1.4.2",
                                           .timeout = timeout,
                                           .crashCounting = [this](bool on) { crashCounting.push_back(on); }});
    }

    // The event names received so far, sorted: sends are unordered.
    [[nodiscard]] std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& body : server.bodies()) names.push_back(nlohmann::json::parse(body).at("eventName"));
        std::sort(names.begin(), names.end());
        return names;
    }
    // The values of one member in the order the requests arrived, unlike eventNames(), which
    // sorts. A body without the member makes at() throw, which fails the test.
    [[nodiscard]] std::vector<std::string> members(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& body : server.bodies()) values.push_back(nlohmann::json::parse(body).at(name));
        return values;
    }

    RecordingServer server{RecordingServer::Method::post, std::string(AnalyticsClient::endpointPath)};
    // Held in memory, so tests neither read nor change real settings, and every test starts with
    // an empty store.
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    std::vector<bool> crashCounting;
};

TEST_F(AnalyticsClientTest, EachEventPostsExactlyItsFiveMembersInOrder)
{
    // Writing the setting directly leaves out what setEnabled(true) does besides storing it: no
    // app_open or app_active is sent, so only the tracked events arrive.
    store->setBoolean(enabledKey, true);
    auto client = makeClient();
    for (const auto event : allAnalyticsEvents) client->track(event, false);
    client->waitUntilIdle();

    const auto received = server.received();
    ASSERT_EQ(received.size(), allAnalyticsEvents.size());
    const std::string visitorId = store->string(installationIDKey).value_or("");
    // The visit identifier is not in the store, so it is taken from the first request and then
    // required in all the others.
    const std::string visitId = nlohmann::json::parse(received.front().body).at("visitId");
    EXPECT_EQ(visitorId.size(), 36u);
    EXPECT_EQ(visitId.size(), 36u);
    EXPECT_NE(visitId, visitorId);
    std::vector<std::string> bodies = server.bodies();
    std::vector<std::string> expected;
    for (const auto event : allAnalyticsEvents) {
        // Compared as text and not as parsed JSON, since only the text shows the order of the
        // members, a sixth member or stray spaces.
        expected.push_back(R"({"eventName":")" + std::string(rawValue(event)) + R"(","visitorId":")" + visitorId + R"(","visitId":")" +
                           visitId + R"(","surface":"app","appVersion":"1.4.2"})");
    }
    // Requests may arrive in any order, so both sides are sorted before the comparison.
    std::sort(bodies.begin(), bodies.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bodies, expected);
    for (const auto& request : received) {
        EXPECT_EQ(request.contentType, "application/json");
        EXPECT_EQ(request.userAgent, "Velmora-Subtitles/1.4.2");
    }
}

TEST_F(AnalyticsClientTest, IdentifiersAreUpperCaseUUIDsAndTheVisitIsOnePerProcess)
{
    store->setBoolean(enabledKey, true);
    auto first = makeClient();
    first->track(AnalyticsEvent::preview, false);
    first->track(AnalyticsEvent::preview, false);
    // Letting the first client finish before the second starts is what makes the arrival order by
    // client certain.
    first->waitUntilIdle();
    auto second = makeClient();
    second->track(AnalyticsEvent::preview, false);
    second->waitUntilIdle();

    // The first two bodies came from the first process.
    const auto visits = members("visitId");
    ASSERT_EQ(visits.size(), 3u);
    // Visits 0 and 1 share a client and so an identifier; visit 2 has a new one, while the visitor
    // stays the same because it is read from the shared store.
    EXPECT_EQ(visits[0], visits[1]);
    EXPECT_NE(visits[0], visits[2]);
    for (const auto& id : members("visitorId")) {
        EXPECT_EQ(id, *store->string(installationIDKey));
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F'); })) << id;
    }
}

TEST_F(AnalyticsClientTest, WithoutConsentNothingLeavesAndNothingIsMarked)
{
    auto client = makeClient();
    // Tracked as once-per-session on purpose: if an event were marked as sent while analytics is
    // off, the preview further down would go missing.
    for (const auto event : allAnalyticsEvents) client->track(event, true);
    client->trackStyle("basic");
    client->recordLaunch();
    client->waitUntilIdle();
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(store->hasValue(installationIDKey));
    EXPECT_FALSE(store->hasValue(lastActiveDayKey));

    // Declined explicitly: the same.
    client->setEnabled(false);
    client->track(AnalyticsEvent::projectImport, false);
    client->recordLaunch();
    client->waitUntilIdle();
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(store->hasValue(installationIDKey));

    // Nothing was marked while off: switched on, the once-per-session event goes once.
    client->setEnabled(true);
    client->track(AnalyticsEvent::preview, true);
    client->track(AnalyticsEvent::preview, true);
    client->waitUntilIdle();
    // Switching on sends the two launch events itself, although recordLaunch() was called twice
    // while off. The two preview calls add one event.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_active", "app_open", "preview"}));
}

TEST_F(AnalyticsClientTest, SetEnabledStoresTheDecisionAndDrivesCrashCounting)
{
    auto client = makeClient();
    client->setEnabled(false);
    EXPECT_TRUE(store->boolean(decisionKey));
    EXPECT_FALSE(store->boolean(enabledKey));
    client->setEnabled(true);
    EXPECT_TRUE(store->boolean(decisionKey));
    EXPECT_TRUE(store->boolean(enabledKey));
    // One call for each decision, in order, with the value that was set.
    EXPECT_EQ(crashCounting, (std::vector<bool>{false, true}));
    // Switching on has started sends; they are allowed to end before the client goes.
    client->waitUntilIdle();
}

TEST_F(AnalyticsClientTest, OncePerSessionEventsGoOnceUntilAnalyticsIsSwitchedOffAndOn)
{
    auto client = makeClient();
    client->setEnabled(true);
    client->track(AnalyticsEvent::preview, true);
    client->track(AnalyticsEvent::preview, true);
    client->track(AnalyticsEvent::projectImport, false);
    client->track(AnalyticsEvent::projectImport, false);
    // Switching off clears the once-per-session marks, so the preview after it goes again: three
    // calls give two events. The project imports are tracked without the mark, and both go.
    client->setEnabled(false);
    client->setEnabled(true);
    client->track(AnalyticsEvent::preview, true);
    client->waitUntilIdle();
    // Switching on again in the same process records no second launch.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_active", "app_open", "preview", "preview", "project_import", "project_import"}));
}

TEST_F(AnalyticsClientTest, LaunchSendsAppOpenPerProcessAndAppActivePerDay)
{
    store->setBoolean(enabledKey, true);
    struct Launch {
        std::chrono::system_clock::time_point now;
        std::vector<std::string> expected;
    };
    const std::vector<Launch> launches = {
        {march14, {"app_active", "app_open"}},
        {march14 + 3h, {"app_open"}},
        {march15, {"app_active", "app_open"}},
    };
    // How many bodies the earlier launches left behind, so that each round looks only at its own.
    std::size_t seen = 0;
    for (const auto& launch : launches) {
        SCOPED_TRACE(AnalyticsClient::dayKey(launch.now));
        auto client = makeClient(launch.now);
        client->recordLaunch();
        // A repeat within one client adds nothing: app_open goes once for each process, whatever
        // the day.
        client->recordLaunch();
        client->waitUntilIdle();
        const auto bodies = server.bodies();
        std::vector<std::string> names;
        for (std::size_t i = seen; i < bodies.size(); ++i) names.push_back(nlohmann::json::parse(bodies[i]).at("eventName"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, launch.expected);
        // The stored day is what the next client compares with, so it has to follow each launch.
        EXPECT_EQ(store->string(lastActiveDayKey), AnalyticsClient::dayKey(launch.now));
        seen = bodies.size();
    }
}

TEST_F(AnalyticsClientTest, SwitchingOffForgetsTheInstallationAndANewOptInStartsAfresh)
{
    auto before = makeClient();
    before->setEnabled(true);
    before->waitUntilIdle();
    // Read before switching off, which removes it from the store.
    const std::string oldVisitor = *store->string(installationIDKey);
    before->setEnabled(false);
    EXPECT_FALSE(store->hasValue(installationIDKey));
    EXPECT_FALSE(store->hasValue(lastActiveDayKey));
    before.reset();

    // The new client finds no installation and no last active day, so it sends both launch events
    // again although the clock still shows the same moment.
    auto after = makeClient();
    after->setEnabled(true);
    after->waitUntilIdle();
    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_active", "app_active", "app_open", "app_open"}));
    const std::string newVisitor = *store->string(installationIDKey);
    EXPECT_NE(newVisitor, oldVisitor);
    // The first client was idle before the second began, so bodies 0 and 1 are the old visitor's
    // and body 3 is the new one's.
    EXPECT_EQ(nlohmann::json::parse(bodies[3]).at("visitorId"), newVisitor);
}

TEST_F(AnalyticsClientTest, AnEmptyStoredInstallationIdentifierIsReplaced)
{
    store->setBoolean(enabledKey, true);
    store->setString(installationIDKey, "");
    auto client = makeClient();
    client->track(AnalyticsEvent::regenerate, false);
    client->waitUntilIdle();
    // A stored but empty identifier counts as missing: a new one is made, kept in the store and
    // sent with this very event.
    const std::string made = store->string(installationIDKey).value_or("");
    EXPECT_EQ(made.size(), 36u);
    EXPECT_EQ(members("visitorId"), std::vector<std::string>{made});
}

TEST_F(AnalyticsClientTest, StylesMapByExactNameAndAnythingElseIsPlain)
{
    store->setBoolean(enabledKey, true);
    struct Case {
        std::string style;
        std::string expected;
    };
    // Names match by exact case: "focusBlur" has its own event, while "focusblur" falls back to
    // the plain one.
    const std::vector<Case> cases = {
        {"plain", "style_plain"},          {"basic", "style_basic"},
        {"focusBlur", "style_focus_blur"}, {"karaokeGradient", "style_karaoke_gradient"},
        {"Basic", "style_plain"},          {"", "style_plain"},
        {"focusblur", "style_plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        const auto before = server.bodies().size();
        // Several cases end in "style_plain", and a style event goes once per session, so a shared
        // client would swallow the later ones. The second trackStyle() call below checks that same
        // rule.
        auto client = makeClient();
        client->trackStyle(c.style);
        client->trackStyle(c.style);
        client->waitUntilIdle();
        const auto bodies = server.bodies();
        ASSERT_EQ(bodies.size(), before + 1);
        EXPECT_EQ(nlohmann::json::parse(bodies.back()).at("eventName"), c.expected);
    }
}

TEST_F(AnalyticsClientTest, WithoutAHostNothingIsSentAndADebugLineSaysSo)
{
    store->setBoolean(enabledKey, true);
    store->removeObject(AnalyticsClient::hostKey);
    // Capturing starts before the first event, since the line is written when an event finds no
    // address.
    apptest::DebugLineCapture debug("velmora.analytics");
    auto client = makeClient();
    client->track(AnalyticsEvent::projectImport, false);
    // A host setting that is more than a host is no address either.
    store->setString(AnalyticsClient::hostKey, server.host() + "/elsewhere");
    client->track(AnalyticsEvent::projectImport, false);
    client->waitUntilIdle();
    EXPECT_TRUE(server.received().empty());
    // No identifier is made for an event that cannot be sent.
    EXPECT_FALSE(store->hasValue(installationIDKey));
    const auto lines = debug.captured();
    // Two events were dropped, yet there is one line: the client says it once and does not repeat
    // it for each event.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("адрес сервера не задан"), std::string::npos) << lines.front();
}

TEST_F(AnalyticsClientTest, ServerErrorsAndTimeoutsAreDroppedWithoutARetry)
{
    store->setBoolean(enabledKey, true);
    server.respond(500, "{}");
    auto client = makeClient();
    client->track(AnalyticsEvent::transcription, false);
    client->waitUntilIdle();
    // The client is idle after a single request, so the failed one was dropped and not tried
    // again.
    EXPECT_EQ(server.received().size(), 1u);

    server.hold();
    // The server now holds back its answer, so the short timeout is what ends the wait: 200 ms
    // here against the usual 2 s. The held request still counts as received, which brings the
    // total to two.
    auto impatient = makeClient(march14, 200ms);
    impatient->track(AnalyticsEvent::exportFCPXMLD, false);
    impatient->waitUntilIdle();
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(AnalyticsClientDayKeyTest, DayKeyIsTheLocalCalendarDay)
{
    struct Case {
        const char* zone;
        std::chrono::system_clock::time_point moment;
        std::string expected;
    };
    // 2026-03-14 23:30 UTC; zones written POSIX-style need no time zone database.
    const auto lateEvening = march14 + 11h + 30min;
    // In POSIX zones the sign is turned round: "EAST-9" is nine hours ahead of UTC, so 23:30 on
    // the 14th is 08:30 on the 15th there. "WEST10" is ten hours behind, so 01:00 UTC on the 14th
    // is 15:00 on the 13th.
    const std::vector<Case> cases = {
        {"UTC0", lateEvening, "2026-03-14"},
        {"EAST-9", lateEvening, "2026-03-15"},
        {"WEST10", march14 - 11h, "2026-03-13"},
        {"UTC0", std::chrono::system_clock::time_point(std::chrono::seconds(0)), "1970-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Changing TZ is not enough by itself: tzset() makes the C library read it. The call after
        // the loop does the same once the last zone's scope has ended, so later tests do not keep
        // that zone.
        apptest::ScopedEnvironment zone("TZ", std::string(c.zone));
        ::tzset();
        EXPECT_EQ(AnalyticsClient::dayKey(c.moment), c.expected);
    }
    ::tzset();
}

} // namespace
} // namespace velmora::app
