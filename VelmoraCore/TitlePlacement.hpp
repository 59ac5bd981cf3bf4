#pragma once

#include <cstddef>

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// Where a phrase's title is written: on which clip, from when and how long.
struct TitlePlacement {
    // Index of the clip the title is connected to.
    std::size_t clip = 0;
    RationalTime start;
    // Always positive.
    RationalTime duration;
    // False when the phrase starts outside every clip and was moved onto the
    // nearest one.
    bool atItsTime = true;

    friend bool operator==(const TitlePlacement&, const TitlePlacement&) = default;
};

} // namespace velmora
