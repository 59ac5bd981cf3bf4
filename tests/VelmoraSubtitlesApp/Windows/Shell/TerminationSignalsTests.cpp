#include "VelmoraSubtitlesApp/Windows/Shell/TerminationSignals.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

// SIGTERM and SIGINT reach the handler through the event loop, not inside the
// signal handler, and both only once the loop runs.
TEST(TerminationSignalsTest, ASignalRunsTheHandlerFromTheEventLoop)
{
    windowstest::application();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TerminationSignals termination;
        int handled = 0;
        termination.setHandler([&handled] { ++handled; });
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(handled, 0);
        const QDeadlineTimer deadline(10'000);
        while (handled == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        EXPECT_EQ(handled, 1);
    }
}

} // namespace
