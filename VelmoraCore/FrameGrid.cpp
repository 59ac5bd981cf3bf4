/*
 * Turns floating-point seconds into an exact fraction by counting whole frames, or milliseconds,
 * and multiplying back in integers. Whatever does not fit comes back empty.
 */
#include "VelmoraCore/FrameGrid.hpp"

#include <cmath>
#include <cstdint>

namespace velmora::FrameGrid {

std::optional<RationalTime> snap(double seconds, const std::optional<RationalTime>& frame)
{
    // Just under 2^63: counts at or beyond it have no 64-bit form.
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    std::int64_t numerator = 0;
    std::int64_t denominator = 1000;
    if (frame && RationalTime::zero() < *frame) {
        // With a frame of 1001/30000, 1.0 s is 29.97 frames, which rounds to 30 and gives
        // 30030/30000.
        double frames = std::round(seconds / frame->seconds());
        // Checked before the cast, since converting a double outside the 64-bit range is
        // undefined.
        if (!std::isfinite(frames) || std::fabs(frames) >= kLimit) {
            return std::nullopt;
        }
        // The frame count can fit while its product with the numerator does not.
        if (__builtin_mul_overflow(frame->numerator(), static_cast<std::int64_t>(frames), &numerator)) {
            return std::nullopt;
        }
        denominator = frame->denominator();
    } else {
        double milliseconds = std::round(seconds * 1000);
        if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= kLimit) {
            return std::nullopt;
        }
        numerator = static_cast<std::int64_t>(milliseconds);
    }
    try {
        return RationalTime(numerator, denominator);
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

} // namespace velmora::FrameGrid
