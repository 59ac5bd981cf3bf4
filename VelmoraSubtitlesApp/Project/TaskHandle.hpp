#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

namespace velmora::app {

// A handle on one worker task of WorkerTasks. Dropping it does not cancel the
// task; cancel() asks the work to stop (through its std::stop_token) and
// keeps its result from being delivered. Any thread.
class TaskHandle {
public:
    struct State {
        std::stop_source stop;
        std::atomic<bool> finished = false;
    };

    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void cancel() noexcept;
    [[nodiscard]] bool isCancelled() const noexcept;
    // The work has returned (or thrown); its delivery may still be queued.
    [[nodiscard]] bool isFinished() const noexcept;
    // Handles of the same task.
    friend bool operator==(const TaskHandle&, const TaskHandle&) noexcept = default;

private:
    std::shared_ptr<State> state_;
};

} // namespace velmora::app
