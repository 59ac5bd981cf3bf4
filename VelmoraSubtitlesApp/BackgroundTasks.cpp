#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"

#include <utility>

namespace velmora::app {

BackgroundTasks::~BackgroundTasks()
{
    std::list<Running> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(running_);
    }
    // Each jthread asks its job to stop and joins as the list goes.
    for (auto& entry : running) entry.thread.request_stop();
}

void BackgroundTasks::start(Job job)
{
    joinFinished();
    std::lock_guard lock(mutex_);
    const auto entry = running_.emplace(running_.end());
    // The thread starts only once its entry exists, so finish() always finds it.
    entry->thread = std::jthread([this, entry, job = std::move(job)](std::stop_token stop) {
        try {
            job(std::move(stop));
        } catch (...) {
        }
        finish(entry);
    });
}

void BackgroundTasks::waitUntilIdle()
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            for (const auto& entry : running_) {
                if (!entry.finished) return false;
            }
            return true;
        });
    }
    joinFinished();
}

void BackgroundTasks::finish(std::list<Running>::iterator entry)
{
    std::lock_guard lock(mutex_);
    entry->finished = true;
    changed_.notify_all();
}

void BackgroundTasks::joinFinished()
{
    std::list<Running> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            const auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), running_, it);
            it = next;
        }
    }
    // Their jobs are over; joining only waits for the threads to return.
}

} // namespace velmora::app
