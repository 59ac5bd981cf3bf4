#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"

#include <utility>

namespace velmora::app {

BackgroundTasks::~BackgroundTasks()
{
    // The stop request reaches the running job through its token and wakes an idle worker.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void BackgroundTasks::start(Job job)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    changed_.notify_all();
}

void BackgroundTasks::waitUntilIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundTasks::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !queue_.empty(); });
        if (stop.stop_requested()) break;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            job(stop);
        } catch (...) {
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
    // Stopped: what still waits is dropped, and nobody waits for it.
    queue_.clear();
    changed_.notify_all();
}

} // namespace velmora::app
