/*
 * Stands in for a player by tracking a length and a position, which prepare() resets and seek()
 * keeps within the length.
 */
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"

#include <algorithm>

namespace velmora::app {

void NullTimelinePreviewController::prepare(std::vector<TimelineMediaSlice> slices)
{
    duration_ = 0;
    for (const auto& slice : slices) {
        duration_ = std::max(duration_, slice.timelineStart.seconds() + slice.duration.seconds());
    }
    position_ = 0;
}

// Starts 0.2 s early: play(5, 8) puts the playhead at 4.8, and play(0.1, 2) at 0.
void NullTimelinePreviewController::play(double start, double /*end*/) { seek(start - 0.2); }

void NullTimelinePreviewController::seek(double seconds) { position_ = std::clamp(seconds, 0.0, duration_); }

} // namespace velmora::app
