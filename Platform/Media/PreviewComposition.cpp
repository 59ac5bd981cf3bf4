/*
 * Answers questions about the timeline by walking the segments, which are in the order they were
 * added and need not be sorted by time.
 */
#include "Platform/Media/PreviewComposition.hpp"

#include <algorithm>

namespace platform {

double PreviewComposition::duration() const noexcept
{
    double end = 0;
    for (const auto& segment : segments) {
        end = std::max(end, segment.timelineEnd());
    }
    return end;
}

const PreviewSegment* PreviewComposition::segmentAt(double seconds) const noexcept
{
    for (const auto& segment : segments) {
        // The end is exclusive: with segments 0 to 2 and 2 to 5, second 2 belongs to the later
        // one.
        if (segment.timelineStart <= seconds && seconds < segment.timelineEnd()) {
            return &segment;
        }
    }
    return nullptr;
}

double PreviewComposition::nextSegmentStart(double seconds) const noexcept
{
    double next = duration();
    for (const auto& segment : segments) {
        if (segment.timelineStart > seconds) {
            next = std::min(next, segment.timelineStart);
        }
    }
    return next;
}

} // namespace platform
