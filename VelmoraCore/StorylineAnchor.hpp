#pragma once

#include "Platform/XML/XMLElement.hpp"
#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// A clip or gap of a primary storyline that titles can be attached to.
struct StorylineAnchor {
    // The document's own node, not a copy.
    platform::XMLElement element;
    RationalTime timelineStart;
    RationalTime timelineEnd;
    // Where the anchor's own time starts ("start", else 0s).
    RationalTime sourceStart;

    friend bool operator==(const StorylineAnchor&, const StorylineAnchor&) = default;
};

} // namespace velmora
