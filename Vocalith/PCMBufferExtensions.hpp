#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Media/PCMBuffer.hpp"

namespace vocalith {

// Appends frameCount frames of `source`, from startingFrame on, to the end of
// `buffer` (channel 0 only: the engine appends one-channel buffers). False,
// after a log line, when the formats differ or the source lacks the frames;
// a count beyond the free capacity is cut to fit (debug line).
bool appendContents(platform::PCMBuffer& buffer, const platform::PCMBuffer& source, std::int64_t startingFrame, std::uint32_t frameCount);

// One pointer to each channel's samples, as the resampler takes them.
std::vector<const float*> channelPointers(const platform::PCMBuffer& buffer);

// The rate as the resampler takes it: a whole number that fits an int.
std::optional<int> wholeRate(double rate);

} // namespace vocalith
