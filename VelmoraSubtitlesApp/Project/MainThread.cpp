/*
 * Posts actions to a QObject's thread and tests for that thread; a post is queued even when the
 * caller is already on it.
 */
#include "VelmoraSubtitlesApp/Project/MainThread.hpp"

#include <QMetaObject>
#include <QThread>

#include <utility>

namespace velmora::app::MainThread {

void run(QObject& context, std::function<void()> action) { QMetaObject::invokeMethod(&context, std::move(action), Qt::QueuedConnection); }

bool isCurrent(const QObject& context) { return context.thread() == QThread::currentThread(); }

} // namespace velmora::app::MainThread
