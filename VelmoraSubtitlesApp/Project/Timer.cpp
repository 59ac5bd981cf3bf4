/*
 * Copies of a handle share one state; an empty one is never active.
 */
#include "VelmoraSubtitlesApp/Project/Timer.hpp"

namespace velmora::app {

void Timer::cancel() noexcept
{
    if (state_) {
        state_->cancelled = true;
    }
}

bool Timer::isActive() const noexcept { return state_ && !state_->cancelled && !state_->fired; }

} // namespace velmora::app
