#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

#include "VelmoraSubtitlesApp/Project/WorkerTasks.hpp"
#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace velmora::app {
namespace {

// The end of main as the application has it: the model's tasks go (its read
// handed over), then the process ends. The read, like libxml2's parse of a
// hostile document, does not look at its stop token; it goes on until
// released, or for a minute.
[[noreturn]] void endOfMain(bool readEnded)
{
    projecttest::coreApplication();
    UnwaitedWork unwaited;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    {
        MainThreadQueue queue;
        WorkerTasks tasks(queue, &unwaited);
        const TaskHandle read = tasks.startUnwaited([released](std::stop_token) { released.wait_for(std::chrono::minutes(1)); },
                                                    [](TaskOutcome<std::monostate>&) {});
        if (readEnded) {
            release.set_value();
            while (!read.isFinished()) {
                std::this_thread::yield();
            }
        }
    }
    // What the process wrote but did not flush yet (stderr made buffered for it).
    static char buffer[BUFSIZ];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("the last words of the process", stderr);
    unwaited.exitIfBusy(3);
    // Reached only when the process did not end.
    if (!readEnded) {
        release.set_value();
    }
    std::exit(4);
}

TEST(UnwaitedWorkDeathTest, TheProcessEndsWithoutWaitingForAReadNobodyNeeds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        std::string name;
        bool readEnded;
        // 3: ended by exitIfBusy; 4: it returned.
        int status;
    };
    const std::vector<Row> rows = {
        {"a read still at work: ends at once, its output flushed", false, 3},
        {"every read ended: the ordinary end of main", true, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(endOfMain(row.readEnded), testing::ExitedWithCode(row.status), "the last words of the process");
    }
}

} // namespace
} // namespace velmora::app
