#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "VelmoraCore/MediaAsset.hpp"
#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// The audio range that one clip of a primary storyline plays from its asset.
struct TimelineMediaSlice {
    MediaAsset asset;
    std::string clipName;
    RationalTime timelineStart;
    // Where the clip's audio begins in the source's own time.
    RationalTime sourceTimecode;
    // sourceTimecode minus the asset's start: the offset into the media file.
    RationalTime mediaOffset;
    // Always greater than zero.
    RationalTime duration;
    std::optional<std::string> role;

    friend bool operator==(const TimelineMediaSlice&, const TimelineMediaSlice&) = default;
};

} // namespace velmora

template <>
struct std::hash<velmora::TimelineMediaSlice> {
    std::size_t operator()(const velmora::TimelineMediaSlice& slice) const noexcept;
};
