#pragma once

#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"
#include "VelmoraSubtitlesApp/Project/TaskOutcome.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::app {

// The worker tasks of one main-thread object: each work runs on a thread of
// its own (the model's tasks are few and long: a preparation must not wait
// behind a generation), and its outcome comes back through the object's
// MainThreadQueue, where it is delivered only if the task was not cancelled
// by then. Destroying this stops every task (through its stop token) and
// waits for the work to return; so it must go before its queue, which drops
// the deliveries not yet run. Used on the queue's thread only.
class WorkerTasks {
public:
    explicit WorkerTasks(MainThreadQueue& mainThread) : mainThread_(mainThread) {}
    ~WorkerTasks();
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
        joinFinished();
        running_.push_back({state, std::jthread([state, shared, mainThread](std::stop_token ownerStop) {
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
                            })});
        return TaskHandle(state);
    }

    // Blocks until every work function has returned; for tests and shutdown,
    // never while a work waits for the queue's thread (MainThreadQueue::call).
    void waitUntilIdle();

private:
    struct Running {
        std::shared_ptr<TaskHandle::State> state;
        std::jthread thread;
    };
    // Joins the threads whose work has returned, so that they do not pile up.
    void joinFinished();

    MainThreadQueue& mainThread_;
    std::vector<Running> running_;
};

} // namespace velmora::app
