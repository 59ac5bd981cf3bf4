/*
 * Exercises crash counting through marker files: an enabled reporter keeps a marker in a folder
 * and removes it when switched off, and markers that no running instance holds become
 * crash_detected events at the next start, up to a cap. Earlier sessions are played by forked
 * children, by reporters dropped while enabled or by empty marker files. Events pass through a
 * real client to a recording loopback server. The fixture's startAnalytics has to run before a
 * reporter is built on its client, and crashEventsSent lets the client go idle before it reads
 * what arrived.
 */
#include "VelmoraSubtitlesApp/AppDiagnosticsReporter.hpp"

#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"

#include "LoopbackHttps.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// A whole application session in a child process: crash counting starts,
// and ends cleanly or not at all (the process just dies).
void runChildSession(const std::filesystem::path& markers, bool cleanEnd)
{
    // The session gets a process of its own so that it can really die: _exit runs no destructors,
    // so the only cleanup is the setEnabled(false) of a clean end.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AnalyticsClient client(SettingsStore::inMemory(), std::make_shared<apptest::LoopbackHttpsClient>(), {});
        AppDiagnosticsReporter reporter(markers, client);
        reporter.setEnabled(true);
        if (cleanEnd) reporter.setEnabled(false);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal never reached its _exit, and the counts its caller checks next
    // would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
}

std::size_t markerCount(const std::filesystem::path& markers)
{
    std::size_t count = 0;
    // Before the first session there may be no folder, and directory_iterator would throw on a
    // missing one.
    if (!std::filesystem::exists(markers)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(markers)) count += entry.path().extension() == ".marker";
    return count;
}

class AppDiagnosticsReporterTest : public ::testing::Test {
protected:
    // The analytics side starts after any child session: no fork while its threads run.
    void startAnalytics(bool enabled = true, std::function<void(bool)> crashCounting = {})
    {
        server.emplace(apptest::RecordingServer::Method::post, std::string(AnalyticsClient::endpointPath));
        store->setString(AnalyticsClient::hostKey, server->host());
        store->setBoolean("anonymousAnalyticsEnabled", enabled);
        AnalyticsClient::Configuration configuration;
        // Read here once, so a test that needs another timeout sets the member before it calls
        // startAnalytics.
        configuration.timeout = timeout;
        configuration.crashCounting = std::move(crashCounting);
        client = std::make_unique<AnalyticsClient>(store, std::make_shared<apptest::LoopbackHttpsClient>(), configuration);
    }
    [[nodiscard]] std::size_t crashEventsSent()
    {
        // Events are sent in the background; counting without this wait could miss some still
        // queued.
        client->waitUntilIdle();
        std::size_t count = 0;
        for (const auto& body : server->bodies()) count += nlohmann::json::parse(body).at("eventName") == "crash_detected";
        return count;
    }

    testsupport::TemporaryFolder folder;
    const std::filesystem::path markers = folder / "Running";
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    std::optional<apptest::RecordingServer> server;
    // Declared after the server, so it is destroyed first and never outlives the server it sends
    // to.
    std::unique_ptr<AnalyticsClient> client;
    std::chrono::milliseconds timeout = 2s;
};

TEST_F(AppDiagnosticsReporterTest, ASessionThatDiedCountsOneCrashAndACleanOneNone)
{
    struct Case {
        std::string name;
        // Oldest first, one child session per entry; false means the session died without
        // switching its reporter off.
        std::vector<bool> earlierSessionsEndedCleanly;
        std::size_t expectedCrashes;
    };
    const std::vector<Case> cases = {
        {"first start", {}, 0},
        {"clean end", {true}, 0},
        {"died", {false}, 1},
        {"clean end, then died", {true, false}, 1},
        // The session after the crash has counted it already.
        {"died, then a clean end", {false, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(markers);
        for (const bool clean : c.earlierSessionsEndedCleanly) runChildSession(markers, clean);
        startAnalytics();
        AppDiagnosticsReporter reporter(markers, *client);
        reporter.setEnabled(true);
        EXPECT_EQ(crashEventsSent(), c.expectedCrashes);
        // Counted once: the crashed sessions' markers are gone, this session's is there.
        EXPECT_EQ(markerCount(markers), 1u);
        reporter.setEnabled(false);
        EXPECT_EQ(markerCount(markers), 0u);
        // Both are gone before the next case forks its children, the client first because it sends
        // to the server.
        client.reset();
        server.reset();
    }
}

TEST_F(AppDiagnosticsReporterTest, TheMarkerOfAnInstanceStillRunningIsNoCrash)
{
    startAnalytics();
    // Another instance, as after a relaunch while the old one still quits.
    auto running = std::make_unique<AppDiagnosticsReporter>(markers, *client);
    // Both reporters stay enabled side by side, so the second start meets a marker that is still
    // locked and must neither count nor remove it.
    running->setEnabled(true);
    AppDiagnosticsReporter starting(markers, *client);
    starting.setEnabled(true);
    EXPECT_EQ(crashEventsSent(), 0u);
    EXPECT_EQ(markerCount(markers), 2u);

    // The other instance dies: its marker stays and its lock goes. A session
    // that counts it dies as well, and the next counts that one.
    running.reset();
    // The temporary dies at the end of this statement while still enabled, so it counts the first
    // instance's marker and leaves its own behind.
    AppDiagnosticsReporter(markers, *client).setEnabled(true);
    starting.setEnabled(false);
    AppDiagnosticsReporter next(markers, *client);
    next.setEnabled(true);
    // One event for the first instance, sent by the temporary, and one for the temporary, sent by
    // this session. The marker of `starting` adds none: it was held at first and then removed by a
    // clean end.
    EXPECT_EQ(crashEventsSent(), 2u);
    EXPECT_EQ(markerCount(markers), 1u);
    next.setEnabled(false);
}

TEST_F(AppDiagnosticsReporterTest, SubscribingTwiceWritesOneMarkerAndUnsubscribingRemovesIt)
{
    startAnalytics();
    AppDiagnosticsReporter reporter(markers, *client);
    EXPECT_FALSE(reporter.isSubscribed());
    reporter.setEnabled(true);
    reporter.setEnabled(true);
    EXPECT_TRUE(reporter.isSubscribed());
    EXPECT_EQ(markerCount(markers), 1u);
    reporter.setEnabled(false);
    reporter.setEnabled(false);
    EXPECT_FALSE(reporter.isSubscribed());
    EXPECT_EQ(markerCount(markers), 0u);
    EXPECT_EQ(crashEventsSent(), 0u);
}

TEST_F(AppDiagnosticsReporterTest, EveryDeliveredCrashIsOneEvent)
{
    startAnalytics();
    AppDiagnosticsReporter reporter(markers, *client);
    // Neither an empty delivery nor a payload of zero crashes may produce an event.
    reporter.didReceive({});
    reporter.didReceive({DiagnosticPayload{0}});
    EXPECT_EQ(crashEventsSent(), 0u);
    // The crashes inside the payloads count, not the payloads: 2 + 1 makes three events.
    reporter.didReceive({DiagnosticPayload{2}, DiagnosticPayload{1}});
    EXPECT_EQ(crashEventsSent(), 3u);
}

// Markers left by many crashed sessions, as after a crash loop.
void leaveAbandonedMarkers(const std::filesystem::path& markers, int count)
{
    std::filesystem::create_directories(markers);
    // Each stream is a temporary that creates an empty file and closes it at once, so no process
    // holds the marker and it looks abandoned.
    for (int i = 0; i < count; ++i) std::ofstream(markers / ("session-" + std::to_string(i) + ".marker"));
}

TEST_F(AppDiagnosticsReporterTest, AFloodOfMarkersCountsAtMostAHundredCrashesSentOneAtATime)
{
    leaveAbandonedMarkers(markers, 1000);
    std::unique_ptr<AppDiagnosticsReporter> reporter;
    // The callback uses the reporter, and the reporter needs the client, so neither can come first
    // complete. Analytics therefore starts switched off, and the client is switched on only once
    // the reporter exists.
    startAnalytics(false, [&reporter](bool on) { reporter->setEnabled(on); });
    reporter = std::make_unique<AppDiagnosticsReporter>(markers, *client);
    client->setEnabled(true);
    EXPECT_EQ(crashEventsSent(), AppDiagnosticsReporter::maxCrashesPerStart);
    // The rest are gone all the same: only this session's marker is left.
    EXPECT_EQ(markerCount(markers), 1u);
    // The capped events wait their turn instead of opening a connection each.
    EXPECT_EQ(server->mostAtOnce(), 1);
    reporter->setEnabled(false);
}

TEST_F(AppDiagnosticsReporterTest, SwitchingOnNeverWaitsForAStalledServer)
{
    leaveAbandonedMarkers(markers, 1000);
    std::unique_ptr<AppDiagnosticsReporter> reporter;
    // Only the client's end stops the send the server holds.
    timeout = 10min;
    startAnalytics(false, [&reporter](bool on) { reporter->setEnabled(on); });
    server->hold();
    reporter = std::make_unique<AppDiagnosticsReporter>(markers, *client);
    client->setEnabled(true);
    // From here on a send is known to be stuck at the server, so the checks below show that
    // subscribing and clearing the old markers did not depend on a reply.
    server->waitUntilHeld();
    EXPECT_TRUE(reporter->isSubscribed());
    EXPECT_EQ(markerCount(markers), 1u);
    reporter->setEnabled(false);
    // The one send in flight stops with its client; the waiting ones never start.
    client.reset();
    EXPECT_EQ(server->received().size(), 1u);
}

TEST_F(AppDiagnosticsReporterTest, WithAnalyticsOffACrashIsCollectedButNotSent)
{
    runChildSession(markers, false);
    startAnalytics(false);
    AppDiagnosticsReporter reporter(markers, *client);
    // The reporter is switched on directly, not through the client, whose own setting stays off;
    // the crash reaches the client and must stop there.
    reporter.setEnabled(true);
    EXPECT_EQ(crashEventsSent(), 0u);
    EXPECT_TRUE(server->received().empty());
    reporter.setEnabled(false);
}

TEST_F(AppDiagnosticsReporterTest, WithoutAMarkerFolderNothingIsCounted)
{
    startAnalytics();
    AppDiagnosticsReporter reporter(std::nullopt, *client);
    reporter.setEnabled(true);
    // Having nowhere to write a marker does not keep the reporter from being switched on and off
    // as usual.
    EXPECT_TRUE(reporter.isSubscribed());
    reporter.setEnabled(false);
    EXPECT_EQ(crashEventsSent(), 0u);
}

} // namespace
} // namespace velmora::app
