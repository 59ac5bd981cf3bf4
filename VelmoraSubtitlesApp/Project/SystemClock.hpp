#pragma once

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <QObject>

namespace velmora::app {

// The real clock; timers run through the Qt event loop of the thread that
// created the clock, and are dropped with the clock.
class SystemClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override;
    Timer singleShot(std::chrono::milliseconds delay, std::function<void()> action) override;

private:
    QObject context_;
};

} // namespace velmora::app
