#pragma once

#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"
#include "VelmoraSubtitlesApp/Project/TaskOutcome.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

#include <exception>
#include <memory>
#include <mutex>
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
// waits for the work to return, except the unwaited ones, which it hands
// to `unwaited`; so it must go before its queue, which drops the deliveries
// not yet run. Used on the queue's thread only.
class WorkerTasks {
public:
    // Without `unwaited`, the unwaited tasks are waited for too.
    explicit WorkerTasks(MainThreadQueue& mainThread, UnwaitedWork* unwaited = nullptr)
        : outlet_(std::make_shared<Outlet>(&mainThread)),
          unwaited_(unwaited)
    {
    }
    ~WorkerTasks();
    WorkerTasks(const WorkerTasks&) = delete;
    WorkerTasks& operator=(const WorkerTasks&) = delete;

    // `work(std::stop_token)` runs on a worker thread and returns a value
    // (std::monostate for none); `deliver(TaskOutcome<value>&)` runs on the
    // queue's thread. Call on the queue's thread.
    template <class Work, class Deliver>
    TaskHandle start(Work work, Deliver deliver)
    {
        return launch(std::move(work), std::move(deliver), true);
    }

    // As start(), for work that owns everything it touches (its captures are
    // copies, nothing of the owner's): destruction stops it and hands its
    // thread to the UnwaitedWork instead of waiting, so a long read that
    // nobody needs any more ends at its next check of the token, on its own,
    // and delivers nothing.
    template <class Work, class Deliver>
    TaskHandle startUnwaited(Work work, Deliver deliver)
    {
        return launch(std::move(work), std::move(deliver), false);
    }

    // Blocks until every work function has returned, the unwaited ones too;
    // for tests and shutdown, never while a work waits for the queue's thread
    // (MainThreadQueue::call).
    void waitUntilIdle();

private:
    // Where the workers post their outcomes: closed (no queue) once this is
    // destroyed, so that a worker still running then posts nothing.
    struct Outlet {
        explicit Outlet(MainThreadQueue* queue) : queue(queue) {}
        std::mutex mutex;
        MainThreadQueue* queue;
    };
    struct Running {
        std::shared_ptr<TaskHandle::State> state;
        std::jthread thread;
        bool waited = true;
    };

    template <class Work, class Deliver>
    TaskHandle launch(Work work, Deliver deliver, bool waited)
    {
        using Raw = std::invoke_result_t<Work&, std::stop_token>;
        using Value = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
        auto state = std::make_shared<TaskHandle::State>();
        auto shared = std::make_shared<std::pair<Work, Deliver>>(std::move(work), std::move(deliver));
        joinFinished();
        running_.push_back({state, std::jthread([state, shared, outlet = outlet_](std::stop_token ownerStop) {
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
                                const std::lock_guard lock(outlet->mutex);
                                if (outlet->queue == nullptr || state->stop.stop_requested()) {
                                    return;
                                }
                                outlet->queue->run([state, shared, outcome] {
                                    if (!state->stop.stop_requested()) {
                                        shared->second(**outcome);
                                    }
                                });
                            }),
                            waited});
        return TaskHandle(state);
    }

    // Joins the threads whose work has returned, so that they do not pile up.
    void joinFinished();

    std::shared_ptr<Outlet> outlet_;
    UnwaitedWork* const unwaited_;
    std::vector<Running> running_;
};

} // namespace velmora::app
