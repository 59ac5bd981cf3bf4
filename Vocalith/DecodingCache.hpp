#pragma once

#include <optional>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace vocalith {

// Caches handed back by a decoder step or the prefill model. The arrays are
// shared, not copied.
struct DecodingCache {
    std::optional<platform::coreml::MLMultiArray> keyCache{};
    std::optional<platform::coreml::MLMultiArray> valueCache{};
    std::optional<platform::coreml::MLMultiArray> alignmentWeights{};
};

} // namespace vocalith
