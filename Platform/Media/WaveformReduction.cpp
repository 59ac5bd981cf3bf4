#include "Platform/Media/WaveformReduction.hpp"

#include <algorithm>

namespace platform::WaveformReduction {

std::vector<float> reduce(std::span<const float> peaks, std::size_t points)
{
    const std::size_t window = std::max<std::size_t>(points == 0 ? peaks.size() : peaks.size() / points, 1);
    std::vector<float> reduced;
    reduced.reserve((peaks.size() + window - 1) / window);
    for (std::size_t index = 0; index < peaks.size(); index += window) {
        const auto end = peaks.begin() + static_cast<std::ptrdiff_t>(std::min(index + window, peaks.size()));
        reduced.push_back(*std::max_element(peaks.begin() + static_cast<std::ptrdiff_t>(index), end));
    }
    return reduced;
}

} // namespace platform::WaveformReduction
