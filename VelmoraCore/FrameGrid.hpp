#pragma once

#include <optional>

#include "VelmoraCore/RationalTime.hpp"

// Putting computed times on a sequence's frame grid, so that titles and
// keyframes start and end on whole frames.
namespace velmora::FrameGrid {

// The nearest frame of `frame` (halves away from zero), or the nearest
// millisecond without a frame duration or with one that is not positive.
// Empty for times that have no 64-bit form (not finite, too large).
std::optional<RationalTime> snap(double seconds, const std::optional<RationalTime>& frame);

} // namespace velmora::FrameGrid
