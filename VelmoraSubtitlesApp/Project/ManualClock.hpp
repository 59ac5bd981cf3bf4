#pragma once

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace velmora::app {

// A clock that moves only when told to: tests set the time and run the
// timers that fall due, in the order of their due times (then of their
// creation), on the calling thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{}) : now_(start) {}

    [[nodiscard]] TimePoint now() const override { return now_; }
    Timer singleShot(std::chrono::milliseconds delay, std::function<void()> action) override;

    // Moves the time forward, running each timer due by then (also timers
    // those actions start) at its due time.
    void advance(std::chrono::milliseconds step);
    // Timers neither fired nor cancelled.
    [[nodiscard]] std::size_t pendingTimers() const;

private:
    struct Pending {
        std::shared_ptr<Timer::State> state;
        std::function<void()> action;
    };

    TimePoint now_;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, Pending> pending_;
};

} // namespace velmora::app
