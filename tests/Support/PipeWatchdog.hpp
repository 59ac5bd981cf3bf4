#pragma once

// Calls a function that is given a named pipe and must not wait for a writer (opening a pipe
// for reading without O_NONBLOCK waits for one). Should it block all the same, the pipe's
// writing end is opened and closed after a generous wait, so that the call reads an empty
// stream and goes on: a regression fails the test instead of hanging the suite.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <type_traits>
#include <utility>

namespace testsupport {

// Runs call() on a thread of its own. Returns whether it had to be released, with its result
// when it has one; rethrows what it throws.
template <class Call>
auto callReleasingPipe(const std::filesystem::path& pipe, Call call)
{
    auto result = std::async(std::launch::async, std::move(call));
    bool blocked = false;
    while (result.wait_for(std::chrono::seconds(blocked ? 1 : 30)) != std::future_status::ready) {
        blocked = true;
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    if constexpr (std::is_void_v<decltype(result.get())>) {
        result.get();
        return blocked;
    } else {
        auto value = result.get();
        return std::pair<bool, decltype(value)>{blocked, std::move(value)};
    }
}

} // namespace testsupport
