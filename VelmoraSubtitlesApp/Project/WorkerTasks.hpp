#pragma once

#include "VelmoraSubtitlesApp/BackgroundTasks.hpp"
#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"
#include "VelmoraSubtitlesApp/Project/TaskOutcome.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::app {

// The worker tasks of one main-thread object: the work runs on a thread of
// its own, and its outcome comes back through the object's MainThreadQueue,
// where it is delivered only if the task was not cancelled by then.
// Destroying this stops every task (through its stop token) and waits for
// the work to return; so it must go before its queue, which drops the
// deliveries not yet run.
class WorkerTasks {
public:
    explicit WorkerTasks(MainThreadQueue& mainThread) : mainThread_(mainThread) {}
    WorkerTasks(const WorkerTasks&) = delete;
    WorkerTasks& operator=(const WorkerTasks&) = delete;

    // `work(std::stop_token)` runs on a worker thread and returns a value
    // (std::monostate for none); `deliver(TaskOutcome<value>&)` runs on the
    // queue's thread. Call on the queue's thread.
    template <class Work, class Deliver>
    TaskHandle start(Work work, Deliver deliver)
    {
        using Raw = std::invoke_result_t<Work&, std::stop_token>;
        using Value = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
        auto state = std::make_shared<TaskHandle::State>();
        auto shared = std::make_shared<std::pair<Work, Deliver>>(std::move(work), std::move(deliver));
        MainThreadQueue* mainThread = &mainThread_;
        threads_.start([state, shared, mainThread](std::stop_token ownerStop) {
            std::stop_callback forward(ownerStop, [state] { state->stop.request_stop(); });
            auto outcome = std::make_shared<std::optional<TaskOutcome<Value>>>();
            try {
                if constexpr (std::is_void_v<Raw>) {
                    shared->first(state->stop.get_token());
                    outcome->emplace(std::monostate{});
                } else {
                    outcome->emplace(shared->first(state->stop.get_token()));
                }
            } catch (...) {
                outcome->emplace(std::current_exception());
            }
            state->finished = true;
            if (state->stop.stop_requested()) {
                return;
            }
            mainThread->run([state, shared, outcome] {
                if (!state->stop.stop_requested()) {
                    shared->second(**outcome);
                }
            });
        });
        return TaskHandle(state);
    }

    // Blocks until every work function has returned; for tests and shutdown.
    void waitUntilIdle() { threads_.waitUntilIdle(); }

private:
    MainThreadQueue& mainThread_;
    BackgroundTasks threads_;
};

} // namespace velmora::app
