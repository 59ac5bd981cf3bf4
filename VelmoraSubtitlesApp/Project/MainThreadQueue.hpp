#pragma once

#include <QObject>

// moc needs none of the template's headers.
#ifndef Q_MOC_RUN
#include "Platform/Foundation/CancellationError.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#endif

namespace velmora::app {

// How work on other threads hands results to the project model, whose fields
// all belong to the thread it lives in (the main thread): actions queued here
// from any thread run on the queue's thread through its event loop, in the
// order they were queued. The actions themselves pass through this queue's
// own mutex, so the hand-over is ordered for ThreadSanitizer too (Qt's event
// queue is not instrumented).
class MainThreadQueue final : public QObject {
    Q_OBJECT

public:
    explicit MainThreadQueue(QObject* parent = nullptr) : QObject(parent) {}

    // Any thread, while the queue exists. Actions not yet run when the queue
    // is destroyed are dropped. An action that throws is reported and the
    // actions after it run all the same: nothing unwinds into the event loop.
    void run(std::function<void()> action);

    // Told the cause (the exception's what()) of an action that threw; on the
    // queue's thread. Without one the cause goes to Qt's message log.
    void setFailureReporter(std::function<void(const std::string& cause)> reporter);

    // From another thread only: runs `action` on the queue's thread and
    // waits for it, giving back its value or rethrowing what it threw. Once
    // `stop` is requested the wait ends with platform::CancellationError (the
    // action may still run later); so a worker that the queue's owner stops
    // on its way out never waits for a thread that is waiting for it.
#ifndef Q_MOC_RUN
    template <class Action>
    std::invoke_result_t<Action&> call(Action action, const std::stop_token& stop)
    {
        using Value = std::invoke_result_t<Action&>;
        using Stored = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;
        struct Shared {
            std::mutex mutex;
            std::condition_variable_any done;
            std::optional<Stored> value;
            std::exception_ptr error;
            bool finished = false;
        };
        auto shared = std::make_shared<Shared>();
        run([shared, action = std::move(action)]() mutable {
            std::optional<Stored> value;
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<Value>) {
                    action();
                    value.emplace();
                } else {
                    value.emplace(action());
                }
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(shared->mutex);
            shared->value = std::move(value);
            shared->error = error;
            shared->finished = true;
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->done.wait(lock, stop, [&] { return shared->finished; })) {
            throw platform::CancellationError();
        }
        if (shared->error) {
            std::rethrow_exception(shared->error);
        }
        if constexpr (!std::is_void_v<Value>) {
            return std::move(*shared->value);
        }
    }
#endif

private:
    Q_INVOKABLE void drain();
    void reportFailure(const std::exception_ptr& error) noexcept;

    std::mutex mutex_; // pending_
    std::deque<std::function<void()>> pending_;
    std::function<void(const std::string&)> reporter_;
};

} // namespace velmora::app
