#pragma once

#include <cmath>
#include <cstdint>

namespace platform {

// A media time as a whole count of 1/timescale seconds, the form in which
// time ranges are handed to the media layer.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    // False for a time made from a value that is not a finite number.
    bool valid = true;

    // Rounds to the nearest tick of the timescale.
    static MediaTime fromSeconds(double seconds, std::int32_t preferredTimescale)
    {
        const double ticks = seconds * preferredTimescale;
        if (!std::isfinite(ticks) || std::fabs(ticks) >= 9.0e18 || preferredTimescale <= 0) {
            return MediaTime{0, preferredTimescale > 0 ? preferredTimescale : 1, false};
        }
        return MediaTime{std::llround(ticks), preferredTimescale, true};
    }

    [[nodiscard]] double seconds() const noexcept { return static_cast<double>(value) / timescale; }

    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

// A stretch of media time: where it starts and how long it lasts.
struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    friend bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};

} // namespace platform
