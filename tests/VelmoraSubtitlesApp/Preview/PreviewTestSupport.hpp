#pragma once

#include "VelmoraCore/TimelineMediaSlice.hpp"

#include "../Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <string>

namespace velmora::app::previewtest {

// The widgets' application object, the one the windows' tests make (once,
// on the test's thread, held for the life of the process).
inline void ensureApplication() { (void)windowstest::application(); }

// Runs the event loop until `done` holds; false after a generous while.
inline bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A clip of `seconds` from the file `name`, placed at `start` on the timeline.
inline TimelineMediaSlice slice(const std::string& name, double start, double seconds)
{
    TimelineMediaSlice slice;
    slice.asset.id = name;
    slice.asset.name = name;
    slice.asset.url = "/media/" + name;
    slice.clipName = name;
    slice.timelineStart = RationalTime(static_cast<std::int64_t>(start * 1000), 1000);
    slice.duration = RationalTime(static_cast<std::int64_t>(seconds * 1000), 1000);
    return slice;
}

} // namespace velmora::app::previewtest
