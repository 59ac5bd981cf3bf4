#pragma once

#include <QObject>

#include <functional>

// How work on other threads hands results to the project model: every field
// of the model belongs to the thread it lives in (the main thread).
namespace velmora::app::MainThread {

// Queues `action` to run on the thread of `context` through its event loop,
// after what was queued before; dropped when `context` is destroyed first.
// Any thread may call it while `context` exists.
void run(QObject& context, std::function<void()> action);

// Whether the calling thread is the one `context` lives in.
[[nodiscard]] bool isCurrent(const QObject& context);

} // namespace velmora::app::MainThread
