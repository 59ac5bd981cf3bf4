#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// One clip of a preview composition: a range of a media file laid on the
// timeline at its start. What lies between segments is a gap (black, silent).
struct PreviewSegment {
    std::filesystem::path url;
    // Start of the range in the media file and its length, seconds.
    double sourceStart = 0;
    double duration = 0;
    // Where the range begins on the timeline, seconds.
    double timelineStart = 0;
    // Clockwise quarter turns the picture needs for display (0, 90, 180, 270),
    // from the media's own display matrix: each clip keeps its own.
    int rotation = 0;
    bool hasVideo = true;
    bool hasAudio = true;

    [[nodiscard]] double timelineEnd() const noexcept { return timelineStart + duration; }

    friend bool operator==(const PreviewSegment&, const PreviewSegment&) = default;
};

// The timeline the preview plays: segments in the order they were added.
struct PreviewComposition {
    std::vector<PreviewSegment> segments;

    // End of the last segment, seconds; 0 when empty.
    [[nodiscard]] double duration() const noexcept;
    // The first segment whose range [start, end) holds `seconds`, or null in a gap.
    [[nodiscard]] const PreviewSegment* segmentAt(double seconds) const noexcept;
    // Start of the first segment beginning after `seconds`; duration() when none does.
    [[nodiscard]] double nextSegmentStart(double seconds) const noexcept;

    friend bool operator==(const PreviewComposition&, const PreviewComposition&) = default;
};

} // namespace platform
