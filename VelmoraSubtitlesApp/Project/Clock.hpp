#pragma once

#include "VelmoraSubtitlesApp/Project/Timer.hpp"

#include <chrono>
#include <functional>

namespace velmora::app {

// The time of day and single-shot timers, injected so that tests can move
// time by hand. Main thread only; timer actions run on the main thread.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;
    // Runs `action` once, `delay` from now, unless the timer is cancelled first.
    virtual Timer singleShot(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};

} // namespace velmora::app
