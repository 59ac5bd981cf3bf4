#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Vocalith/TranscriptionTimings.hpp"

namespace vocalith {

// Handed to the caller's progress callback while a window is decoded.
struct TranscriptionProgress {
    TranscriptionTimings timings{};
    // Text and tokens decoded so far in the current window.
    std::string text{};
    std::vector<std::int64_t> tokens{};
    std::optional<float> temperature{};
    std::optional<float> avgLogprob{};
    std::optional<float> compressionRatio{};
    std::int64_t windowId = 0;
};

} // namespace vocalith
