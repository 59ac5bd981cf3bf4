#pragma once

#include <cstdint>
#include <vector>

namespace vocalith {

// One piece of a long recording, cut at a silence.
struct AudioChunk {
    // Index of the chunk's first sample in the whole recording.
    std::int64_t seekOffsetIndex = 0;
    // The chunk's own 16 kHz samples.
    std::vector<float> audioSamples{};
};

} // namespace vocalith
