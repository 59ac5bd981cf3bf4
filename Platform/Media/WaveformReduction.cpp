#include "Platform/Media/WaveformReduction.hpp"

#include <algorithm>
#include <cmath>

namespace platform::WaveformReduction {
namespace {

// Where `seconds` falls in shares of the timeline, as a real (3.5: halfway through the fourth).
double shareAt(double seconds, double duration, std::size_t count) { return seconds / duration * static_cast<double>(count); }

// A real share position as an index within [0, count).
std::size_t clamped(double share, std::size_t count)
{
    if (!(share > 0)) {
        return 0;
    }
    return share >= static_cast<double>(count - 1) ? count - 1 : static_cast<std::size_t>(share);
}

} // namespace

void add(std::span<float> points, double duration, double from, double to, float peak)
{
    if (points.empty() || !(duration > 0) || std::isnan(from)) {
        return;
    }
    const double begins = shareAt(from, duration, points.size());
    // A buffer ending on a share's start does not sound in it; the same sum
    // places the next buffer there, so the two meet without overlapping.
    const double ends = shareAt(std::max(to, from), duration, points.size());
    const std::size_t first = clamped(std::floor(begins), points.size());
    const std::size_t last = ends > begins ? std::max(first, clamped(std::ceil(ends) - 1, points.size())) : first;
    for (std::size_t index = first; index <= last; ++index) {
        points[index] = std::max(points[index], peak);
    }
}

void merge(std::span<float> points, std::span<const float> other)
{
    for (std::size_t index = 0; index < std::min(points.size(), other.size()); ++index) {
        points[index] = std::max(points[index], other[index]);
    }
}

} // namespace platform::WaveformReduction
