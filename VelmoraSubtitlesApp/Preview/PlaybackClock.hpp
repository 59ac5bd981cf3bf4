#pragma once

#include "Platform/Media/PreviewComposition.hpp"

#include <optional>

namespace velmora::app {

// What keeps the preview's time while it plays: the sound output when there
// is one (the picture follows what is heard), else the steady clock.
// Main thread only.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;

    // The composition whose sound the clock plays; none stops it.
    virtual void setComposition(const std::optional<platform::PreviewComposition>& composition) = 0;
    // Runs from `seconds` on.
    virtual void start(double seconds) = 0;
    virtual void stop() = 0;
    // Timeline seconds while running; meaningless while stopped.
    [[nodiscard]] virtual double position() const = 0;
};

} // namespace velmora::app
