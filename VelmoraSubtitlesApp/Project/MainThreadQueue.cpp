#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"

#include <QMetaObject>

#include <utility>

namespace velmora::app {

void MainThreadQueue::run(std::function<void()> action)
{
    bool drainQueued = false;
    {
        std::lock_guard lock(mutex_);
        // A non-empty queue already has its drain on the way.
        drainQueued = !pending_.empty();
        pending_.push_back(std::move(action));
    }
    if (!drainQueued) {
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }
}

void MainThreadQueue::drain()
{
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(pending_);
    }
    for (auto& action : due) {
        action();
    }
}

} // namespace velmora::app
