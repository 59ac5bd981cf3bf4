#pragma once

#include "VelmoraSubtitlesApp/Project/Timer.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::app {

class Clock;

// An endless chain of single-shot timers on the clock: each step waits its
// delay, then runs its action; after the last step the pass starts again.
// Only one timer is pending at a time, and stopping (or destroying the loop)
// cancels it, so nothing of the loop outlives its owner. Main thread.
class TimedLoop {
public:
    struct Step {
        std::chrono::milliseconds delay;
        std::function<void()> action;
    };

    // Throws std::invalid_argument when a pass would take no time.
    TimedLoop(Clock& clock, std::vector<Step> pass);
    ~TimedLoop();
    TimedLoop(const TimedLoop&) = delete;
    TimedLoop& operator=(const TimedLoop&) = delete;

    // Starts from the first step (again, when running).
    void start();
    void stop();
    [[nodiscard]] bool isRunning() const noexcept { return timer_.isActive(); }

private:
    void schedule(std::size_t index);

    Clock& clock_;
    std::vector<Step> pass_;
    Timer timer_;
};

} // namespace velmora::app
