#include "VelmoraSubtitlesApp/Project/WorkerTasks.hpp"

#include <algorithm>

namespace velmora::app {

WorkerTasks::~WorkerTasks()
{
    // Stop them all first, so that none waits for another's join.
    for (auto& task : running_) {
        task.thread.request_stop();
    }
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
