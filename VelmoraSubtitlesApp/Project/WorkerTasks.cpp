#include "VelmoraSubtitlesApp/Project/WorkerTasks.hpp"

#include <algorithm>

namespace velmora::app {

WorkerTasks::~WorkerTasks()
{
    // Stop them all first, so that none waits for another's join.
    for (auto& task : running_) {
        task.thread.request_stop();
    }
    {
        const std::lock_guard lock(outlet_->mutex);
        outlet_->queue = nullptr;
    }
    for (auto& task : running_) {
        if (!task.waited && unwaited_ != nullptr) {
            unwaited_->adopt(std::move(task.thread), std::shared_ptr<const std::atomic<bool>>(task.state, &task.state->finished));
        }
    }
    // Joins the rest.
    running_.clear();
}

void WorkerTasks::waitUntilIdle()
{
    for (auto& task : running_) {
        task.thread.join();
    }
    running_.clear();
}

void WorkerTasks::joinFinished()
{
    // A finished work is at most posting its outcome, so these joins are short.
    std::erase_if(running_, [](Running& task) { return task.state->finished.load(); });
}

} // namespace velmora::app
