#pragma once

#include <cstdint>

namespace vocalith {

// A range of samples (or of detector frames), end exclusive.
struct SampleRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

} // namespace vocalith
