#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora::app {

// Fire-and-forget jobs, each on a thread of its own, so that a network wait
// never holds up the caller. The owner's destruction asks every running job
// to stop and waits for it, so no job outlives what it works for.
class BackgroundTasks {
public:
    using Job = std::function<void(std::stop_token)>;

    BackgroundTasks() = default;
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs the job on a new thread and returns at once. An exception of the
    // job is dropped: it never leaves the thread.
    void start(Job job);

    // Blocks until every job started so far has finished. Never on the
    // interface thread: for shutdown and tests.
    void waitUntilIdle();

private:
    struct Running {
        std::jthread thread;
        bool finished = false;
    };

    void finish(std::list<Running>::iterator entry);
    void joinFinished();

    std::mutex mutex_; // running_
    std::condition_variable changed_;
    std::list<Running> running_;
};

} // namespace velmora::app
