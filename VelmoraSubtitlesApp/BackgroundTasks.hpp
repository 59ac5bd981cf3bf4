#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora::app {

// Fire-and-forget jobs run one after another on one worker thread of the
// owner's, so that a network wait never holds up the caller and a burst of
// jobs never becomes a burst of threads or of connections. The worker starts
// with the first job. The owner's destruction asks the running job to stop,
// drops the jobs still waiting and joins the worker, so no job outlives what
// it works for.
class BackgroundTasks {
public:
    using Job = std::function<void(std::stop_token)>;

    BackgroundTasks() = default;
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Queues the job behind the others and returns at once. An exception of
    // the job is dropped: it never leaves the worker.
    void start(Job job);

    // Blocks until every job started so far has finished. Never on the
    // interface thread: for shutdown and tests.
    void waitUntilIdle();

private:
    void run(std::stop_token stop);

    std::mutex mutex_; // queue_, busy_
    std::condition_variable_any changed_;
    std::deque<Job> queue_;
    bool busy_ = false;
    // Last: joined before the queue it reads goes.
    std::jthread worker_;
};

} // namespace velmora::app
