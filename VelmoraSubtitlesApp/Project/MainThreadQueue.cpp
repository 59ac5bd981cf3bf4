#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"

#include <QMetaObject>
#include <QtGlobal>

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

void MainThreadQueue::setFailureReporter(std::function<void(const std::string& cause)> reporter) { reporter_ = std::move(reporter); }

void MainThreadQueue::drain()
{
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(pending_);
    }
    for (auto& action : due) {
        // One failed hand-over must not cost the others theirs, and an
        // exception through Qt's event loop ends the application.
        try {
            action();
        } catch (...) {
            reportFailure(std::current_exception());
        }
    }
}

void MainThreadQueue::reportFailure(const std::exception_ptr& error) noexcept
{
    std::string cause = "an exception of unknown type";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        cause = failure.what();
    } catch (...) {
    }
    try {
        if (reporter_) {
            reporter_(cause);
            return;
        }
    } catch (...) {
        // The reporter failing too: the message log below still has the cause.
    }
    qCritical("A main-thread action failed: %s", cause.c_str());
}

} // namespace velmora::app
