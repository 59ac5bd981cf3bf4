#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Peaks of many sound buffers reduced to about the number of points a strip draws.
namespace platform::WaveformReduction {

// Windows of peaks.size() / points values (at least 1), each giving its
// largest value: between points and 2 x points values when there are at
// least `points` peaks, the peaks themselves when there are fewer.
[[nodiscard]] std::vector<float> reduce(std::span<const float> peaks, std::size_t points);

} // namespace platform::WaveformReduction
