#pragma once

#include "VelmoraCore/TimelineMediaSlice.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <string>

namespace velmora::app::previewtest {

// The widgets' application object, made once on the test's thread.
inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "velmora_app_preview_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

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
