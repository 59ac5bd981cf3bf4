#pragma once

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// Where one clip of a primary storyline lies on the timeline, from `start` up
// to but not including `end`.
struct TimelineSpan {
    RationalTime start;
    RationalTime end;

    friend bool operator==(const TimelineSpan&, const TimelineSpan&) = default;
};

} // namespace velmora
