#pragma once

namespace velmora {

// Where a clip's audio range lies in its media file. Every plan the exporter
// makes has finite values, offset >= 0 and 0 < duration <= mediaDuration - offset.
struct AudioRangePlan {
    // Start of the range in the media file, seconds.
    double offset = 0;
    // Length of the range, seconds: the clip's duration, cut at the file's end.
    double duration = 0;
    // Full duration of the media file, seconds.
    double mediaDuration = 0;

    friend bool operator==(const AudioRangePlan&, const AudioRangePlan&) = default;
};

} // namespace velmora
