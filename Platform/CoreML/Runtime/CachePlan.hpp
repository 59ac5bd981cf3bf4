#pragma once

#include <cstdint>
#include <vector>

namespace platform::coreml::runtime {

// Marks a result that may differ between two predictions with the same inputs (it reads a
// state, or may be a view of a caller's array): never reused.
inline constexpr std::uint64_t kVolatile = std::uint64_t{1} << 63;

// Which results a prediction may take from the previous one: those of operations whose inputs
// did not change (a decoder's cross-attention keys and values while the encoder output stays).
struct CachePlan {
    // Results are reused at all: for two to 62 inputs (a single input changes every time).
    bool enabled = false;
    // The distinct input sets of matrix products and convolutions that could be reused: an input
    // is kept for the next comparison only when some such set could then be unchanged.
    std::vector<std::uint64_t> heavyInputs;
};

} // namespace platform::coreml::runtime
