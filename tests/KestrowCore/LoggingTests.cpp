/*
 * Pins down the process-wide logger: which entry points pass at which level, how items are joined,
 * where a message goes with and without a callback, and the text of timing and memory lines. The
 * fixture's collect() installs a callback that appends to a locked vector, and messages() hands
 * the result back for comparison. Level and callback live in the one object behind
 * Logging::shared(), so whatever a test sets stays set for the next one until it is reset.
 */
#include "KestrowCore/Logging.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using LogLevel = Logging::LogLevel;

// Every test starts and ends silent, with no callback, as a fresh process does.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // The callback from collect() captures this, so it must leave the shared logger before the
    // fixture is destroyed.
    void TearDown() override { reset(); }

    static void reset()
    {
        Logging::shared().setLogLevel(LogLevel::none);
        Logging::shared().setLoggingCallback(nullptr);
    }

    void collect()
    {
        {
            // The lock ends with this scope, so mutex_ is not held during the call into the logger
            // below.
            std::lock_guard guard(mutex_);
            messages_.clear();
        }
        Logging::shared().setLoggingCallback([this](const std::string& message) {
            std::lock_guard guard(mutex_);
            messages_.push_back(message);
        });
    }

    std::vector<std::string> messages()
    {
        // The copy is made under the lock, so a caller can compare it while another thread still
        // logs.
        std::lock_guard guard(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(LoggingTest, StartsSilentWithoutCallback)
{
    EXPECT_EQ(Logging::shared().logLevel(), LogLevel::none);
    EXPECT_FALSE(Logging::shared().loggingCallback());
    EXPECT_EQ(&Logging::shared(), &Logging::shared());
}

TEST_F(LoggingTest, LevelsFromRawValues)
{
    // Only 1 to 4 name a level. The neighbours 0 and 5 and the negative value give an empty
    // optional and are not clamped to the nearest level.
    const std::vector<std::pair<int, std::optional<LogLevel>>> cases = {
        {-1, std::nullopt},        {0, std::nullopt},       {1, LogLevel::debug}, {2, LogLevel::info},
        {3, LogLevel::error},      {4, LogLevel::none},     {5, std::nullopt},
    };
    for (const auto& [raw, level] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(Logging::logLevelFromRawValue(raw), level);
    }
}

TEST_F(LoggingTest, EntryPointsPassByLevel)
{
    struct Case {
        LogLevel level;
        std::vector<std::string> expected;
    };
    // Each level lets through its own entry point and the more severe ones; none stops even
    // errors.
    const std::vector<Case> cases = {
        {LogLevel::debug, {"d", "i", "e"}},
        {LogLevel::info, {"i", "e"}},
        {LogLevel::error, {"e"}},
        {LogLevel::none, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // Also empties the list, so a case does not see the messages of the one before it.
        collect();
        Logging::shared().setLogLevel(c.level);
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
        EXPECT_EQ(messages(), c.expected);
        Logging::shared().setLoggingCallback(nullptr);
    }
}

TEST_F(LoggingTest, DirectLogIgnoresTheLevel)
{
    collect();
    // The level is still none from the reset, yet the message arrives, because log() does not
    // consult it. The newline terminator is not part of what the callback gets.
    Logging::shared().log({"plain"}, " ", "\n", Logging::LogType::debug);
    EXPECT_EQ(messages(), std::vector<std::string>{"plain"});
}

TEST_F(LoggingTest, ItemsAreJoinedByTheSeparatorWithoutTerminator)
{
    collect();
    Logging::shared().setLogLevel(LogLevel::debug);
    Logging::debug(3, "ms", 1.5);
    // A call without items still delivers one message, the empty string.
    Logging::info();
    // Whole floating-point values keep their ".0", 0.1f prints as 0.1 without the digits that
    // widening it to double would show, and a bool prints as a word.
    Logging::error(std::string("whole"), 3.0, 0.1f, true, -2);
    Logging::shared().log({"a", "b", "c"}, ", ", "!", Logging::LogType::info);
    EXPECT_EQ(messages(), (std::vector<std::string>{"3 ms 1.5", "", "whole 3.0 0.1 true -2", "a, b, c"}));
}

TEST_F(LoggingTest, WithoutCallbackMessagesGoToStderr)
{
    Logging::shared().setLogLevel(LogLevel::info);
    ::testing::internal::CaptureStderr();
    Logging::info("to the log");
    Logging::debug("filtered");
    const std::string written = ::testing::internal::GetCapturedStderr();
    // On stderr the terminator is written, unlike in the callback's text. Searching instead of
    // comparing the whole output leaves room for other text around the message.
    EXPECT_NE(written.find("to the log\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("filtered"), std::string::npos) << written;

    // With a callback nothing reaches stderr.
    collect();
    ::testing::internal::CaptureStderr();
    Logging::error("only the callback");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(messages(), std::vector<std::string>{"only the callback"});
}

TEST_F(LoggingTest, CallbackMayLogAndReplaceItself)
{
    Logging::shared().setLogLevel(LogLevel::debug);
    std::vector<std::string> seen;
    Logging::shared().setLoggingCallback([&](const std::string& message) {
        seen.push_back(message);
        // Replaces the callback while it is running and then logs from inside it. A logger that
        // held a non-recursive lock during the call would hang here. The nested message reaches
        // the new callback, hence its "inner " prefix.
        Logging::shared().setLoggingCallback([&](const std::string& inner) { seen.push_back("inner " + inner); });
        Logging::debug("from callback");
    });
    Logging::debug("first");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "inner from callback"}));
}

TEST_F(LoggingTest, FormatsTimingLines)
{
    struct Case {
        double time;
        double runs;
        double pipeline;
        std::string expected;
    };
    // The first argument is in seconds and the third in milliseconds: 0.5 s is 500 ms, over 10
    // runs 50 ms each, and 500 / 2000 is 25%. Zero runs give 0.00 ms/run instead of a division by
    // zero. A number wider than its column, such as 123456.00, widens the line and is not cut.
    const std::vector<Case> cases = {
        {0.5, 10, 2000, "  500.00 ms /     10 runs (   50.00 ms/run) 25.00%"},
        {0.004, 2, 8, "    4.00 ms /      2 runs (    2.00 ms/run) 50.00%"},
        {0.25, 0, 1000, "  250.00 ms /      0 runs (    0.00 ms/run) 25.00%"},
        {123.456, 1, 123456, "123456.00 ms /      1 runs (123456.00 ms/run) 100.00%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Logging::formatTimeWithPercentage(c.time, c.runs, c.pipeline), c.expected);
    }
}

TEST_F(LoggingTest, MemoryUsageComesFromStatm)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kestrow-statm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto statm = folder / "statm";
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    {
        std::ofstream file(statm);
        // 3 MiB resident plus one page: rounded down to 3.
        file << "100000 " << (3 * (1u << 20) / pageSize + 1) << " 50 1 0 20 0\n";
    }
    // The second number counts resident pages. With 4096-byte pages it is 768 + 1 = 769, or
    // 3149824 bytes, a little over 3 MiB. The 100000 before it is the total size and must not be
    // the number used.
    EXPECT_EQ(detail::memoryUsageFromStatm(statm), 3u);
    // A file that cannot be opened and one that cannot be parsed both report 0; neither throws.
    EXPECT_EQ(detail::memoryUsageFromStatm(folder / "missing"), 0u);
    {
        std::ofstream file(statm);
        file << "garbage\n";
    }
    EXPECT_EQ(detail::memoryUsageFromStatm(statm), 0u);
    std::filesystem::remove_all(folder);

    // This process certainly holds more than a mebibyte.
    EXPECT_GT(Logging::getMemoryUsage(), 0u);
    EXPECT_GT(getMemoryUsage(), 0u);
}

TEST_F(LoggingTest, MemoryReportOnlyAtDebug)
{
    collect();
    // Info is the level next to debug, so this shows that the report needs debug itself.
    Logging::shared().setLogLevel(LogLevel::info);
    Logging::logCurrentMemoryUsage("quiet");
    EXPECT_TRUE(messages().empty());

    Logging::shared().setLogLevel(LogLevel::debug);
    Logging::logCurrentMemoryUsage("After load");
    logCurrentMemoryUsage("Module");
    const auto lines = messages();
    // Must stop the test on failure, since the loop reads lines[0] and lines[1].
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& [line, label] : {std::pair{lines[0], std::string("After load")}, {lines[1], "Module"}}) {
        SCOPED_TRACE(line);
        const std::string prefix = label + " - Memory usage: ";
        // Searching backwards from position 0 can match only at the start of the line.
        ASSERT_EQ(line.rfind(prefix, 0), 0u);
        // Demands at least one character between prefix and unit. An empty number would pass the
        // digit check below, because there is nothing in it to find.
        ASSERT_GT(line.size(), prefix.size() + 3);
        EXPECT_EQ(line.substr(line.size() - 3), " MB");
        const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 3);
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
    }
}

// Level and callback change while other threads log; under ThreadSanitizer
// this shows the settings are safe to touch from any thread.
TEST(LoggingConcurrencyTest, SettingsChangeWhileOtherThreadsLog)
{
    std::atomic<int> received{0};
    std::atomic<bool> bad{false};
    // Runs on the logging threads, so it only touches atomics; the expectations are checked after
    // the join.
    const Logging::Callback count = [&](const std::string& message) {
        if (message != "work 7") {
            bad = true;
        }
        received.fetch_add(1, std::memory_order_relaxed);
    };
    Logging::shared().setLoggingCallback(count);
    Logging::shared().setLogLevel(LogLevel::debug);

    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&] {
            while (!stop.load()) {
                Logging::info("work", 7);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Switches between a level that passes info messages and one that drops them.
        Logging::shared().setLogLevel(i % 2 == 0 ? LogLevel::debug : LogLevel::error);
        Logging::shared().setLoggingCallback(count);
        (void)Logging::shared().loggingCallback();
    }
    // The loop ends with i = 1999, which sets error and drops info messages. Without this line the
    // wait below could spin forever if nothing had been received yet.
    Logging::shared().setLogLevel(LogLevel::debug);
    while (received.load() == 0) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    // This test has no fixture to reset the logger, and the callback refers to locals of this
    // function, so it has to be removed here, after the threads are joined.
    Logging::shared().setLogLevel(LogLevel::none);
    Logging::shared().setLoggingCallback(nullptr);
    EXPECT_FALSE(bad.load());
    EXPECT_GT(received.load(), 0);
}

} // namespace
} // namespace kestrow
