#pragma once

#include "VelmoraCore/TimelineMediaSlice.hpp"

#include <functional>
#include <vector>

namespace velmora::app {

// The preview player of the loaded timeline as the project model drives it:
// a composition of the project's media slices with a playhead. The windows
// bring the playing implementation; NullTimelinePreviewController serves
// headless use. Main thread only.
class TimelinePreviewController {
public:
    using TickHandler = std::function<void(double seconds)>;

    virtual ~TimelinePreviewController() = default;

    // Called with the playhead time in seconds after every tick of the
    // playhead (every 0.05 s while the player runs).
    void setOnTick(TickHandler handler) { onTick_ = std::move(handler); }
    [[nodiscard]] const TickHandler& onTick() const noexcept { return onTick_; }

    // Rebuilds the composition from the loaded project's slices and sets the
    // duration. Returns at once; never fails to its caller (problems are the
    // controller's own error text). Takes the slices over: a big project's
    // million are neither copied nor freed on the caller's thread.
    virtual void prepare(std::vector<TimelineMediaSlice> slices) = 0;
    // Plays from start - 0.2 s (within the composition) until end + 0.25 s.
    virtual void play(double start, double end) = 0;
    virtual void pause() = 0;
    // 0 while paused.
    [[nodiscard]] virtual double rate() const = 0;
    // Moves the playhead exactly, playing or not.
    virtual void seek(double seconds) = 0;
    [[nodiscard]] virtual double currentTime() const = 0;
    // Seconds of the composition; 0 while nothing is loaded.
    [[nodiscard]] virtual double duration() const = 0;

protected:
    void tick(double seconds) const
    {
        if (onTick_) {
            onTick_(seconds);
        }
    }

private:
    TickHandler onTick_;
};

} // namespace velmora::app
