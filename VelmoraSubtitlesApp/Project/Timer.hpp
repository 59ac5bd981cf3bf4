#pragma once

#include <memory>

namespace velmora::app {

// A handle on one single-shot timer of a Clock. Dropping the handle leaves the
// timer running; only cancel() stops it. Main thread only.
class Timer {
public:
    struct State {
        bool cancelled = false;
        bool fired = false;
    };

    Timer() = default;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The action will not run; no effect once it ran.
    void cancel() noexcept;
    // Neither fired nor cancelled yet.
    [[nodiscard]] bool isActive() const noexcept;

private:
    std::shared_ptr<State> state_;
};

} // namespace velmora::app
