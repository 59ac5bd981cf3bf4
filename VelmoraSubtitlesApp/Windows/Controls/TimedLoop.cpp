#include "VelmoraSubtitlesApp/Windows/Controls/TimedLoop.hpp"

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <stdexcept>

namespace velmora::app {

TimedLoop::TimedLoop(Clock& clock, std::vector<Step> pass) : clock_(clock), pass_(std::move(pass))
{
    std::chrono::milliseconds length{0};
    for (const Step& step : pass_) {
        length += step.delay;
    }
    // A pass without time would run its steps for ever without returning.
    if (length <= std::chrono::milliseconds{0}) {
        throw std::invalid_argument("a timed loop's pass must take time");
    }
}

TimedLoop::~TimedLoop() { stop(); }

void TimedLoop::start()
{
    stop();
    schedule(0);
}

void TimedLoop::stop() { timer_.cancel(); }

void TimedLoop::schedule(std::size_t index)
{
    // Steps without a delay run at once, up to the next one that waits.
    for (std::size_t skipped = 0; skipped < pass_.size(); ++skipped) {
        const Step& step = pass_[index % pass_.size()];
        if (step.delay > std::chrono::milliseconds{0}) {
            const std::size_t current = index % pass_.size();
            timer_ = clock_.singleShot(step.delay, [this, current] {
                if (pass_[current].action) {
                    pass_[current].action();
                }
                schedule(current + 1);
            });
            return;
        }
        if (step.action) {
            step.action();
        }
        ++index;
    }
}

} // namespace velmora::app
