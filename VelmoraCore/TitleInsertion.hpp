#pragma once

#include <cstdint>
#include <string>

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// One plain title to put on the primary storyline.
struct TitleInsertion {
    std::string text;
    RationalTime offset;
    // Must be greater than zero.
    RationalTime duration;
    std::int64_t lane = 0;

    friend bool operator==(const TitleInsertion&, const TitleInsertion&) = default;
};

} // namespace velmora
