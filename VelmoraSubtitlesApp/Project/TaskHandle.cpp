/*
 * Handle copies share one state with the worker; an empty handle ignores cancel() and answers
 * false to both queries.
 */
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"

namespace velmora::app {

void TaskHandle::cancel() noexcept
{
    if (state_) {
        state_->stop.request_stop();
    }
}

bool TaskHandle::isCancelled() const noexcept { return state_ && state_->stop.stop_requested(); }

bool TaskHandle::isFinished() const noexcept { return state_ && state_->finished.load(); }

} // namespace velmora::app
