#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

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
    // is destroyed are dropped.
    void run(std::function<void()> action);

private:
    Q_INVOKABLE void drain();

    std::mutex mutex_; // pending_
    std::deque<std::function<void()>> pending_;
};

} // namespace velmora::app
