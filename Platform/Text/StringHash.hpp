#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform {

// Hashes std::string keys and std::string_view probes alike, so that maps
// keyed by text can be searched without building a string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

} // namespace platform
