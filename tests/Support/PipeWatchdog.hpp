#pragma once

// Calls a function that is given a named pipe and must refuse it without waiting for a
// writer. Should it block instead (opening a pipe for reading waits for a writer), the
// watchdog fails the test after a generous wait and releases the call by opening the pipe as
// its writer, so that a regression fails instead of hanging the suite.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace testsupport {

// Runs call, rethrowing what it throws.
inline void callWithPipeWatchdog(const std::filesystem::path& pipe, const std::function<void()>& call)
{
    std::packaged_task<void()> task(call);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the call blocked on the named pipe " << pipe;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    runner.join();
    done.get();
}

} // namespace testsupport
