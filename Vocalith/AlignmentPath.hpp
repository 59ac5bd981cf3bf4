#pragma once

#include <cstdint>
#include <vector>

namespace vocalith {

// A warping path from its first cell to its last: step p pairs token row
// textIndices[p] with encoder frame timeIndices[p].
struct AlignmentPath {
    std::vector<std::int64_t> textIndices{};
    std::vector<std::int64_t> timeIndices{};

    friend bool operator==(const AlignmentPath&, const AlignmentPath&) = default;
};

} // namespace vocalith
