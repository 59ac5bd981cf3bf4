#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"

#include <QTimer>

#include <memory>
#include <utility>

namespace velmora::app {

Clock::TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

Timer SystemClock::singleShot(std::chrono::milliseconds delay, std::function<void()> action)
{
    auto state = std::make_shared<Timer::State>();
    // Precise: the preview's automatic pause ends a range to the frame.
    QTimer::singleShot(delay, Qt::PreciseTimer, &context_, [state, action = std::move(action)] {
        if (state->cancelled) {
            return;
        }
        state->fired = true;
        action();
    });
    return Timer(state);
}

} // namespace velmora::app
