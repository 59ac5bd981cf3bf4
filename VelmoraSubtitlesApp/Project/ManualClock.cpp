/*
 * Keeps timers in a map ordered by due time and creation number, and fires them from advance().
 */
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"

#include <algorithm>

namespace velmora::app {

Timer ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> action)
{
    auto state = std::make_shared<Timer::State>();
    // A negative delay counts as zero: the timer is due now but still waits for the next
    // advance().
    pending_.emplace(std::pair(now_ + std::max(delay, std::chrono::milliseconds(0)), sequence_++), Pending{state, std::move(action)});
    return Timer(state);
}

void ManualClock::advance(std::chrono::milliseconds step)
{
    const TimePoint target = now_ + step;
    while (!pending_.empty() && pending_.begin()->first.first <= target) {
        // Taken out of the map before its action runs, so the action can start further timers.
        auto entry = pending_.extract(pending_.begin());
        now_ = std::max(now_, entry.key().first);
        Pending& due = entry.mapped();
        if (!due.state->cancelled) {
            due.state->fired = true;
            due.action();
        }
    }
    now_ = target;
}

std::size_t ManualClock::pendingTimers() const
{
    return static_cast<std::size_t>(std::ranges::count_if(pending_, [](const auto& entry) { return !entry.second.state->cancelled; }));
}

} // namespace velmora::app
