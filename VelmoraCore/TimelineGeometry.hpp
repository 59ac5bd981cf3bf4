#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/SequenceSize.hpp"
#include "VelmoraCore/StorylineAnchor.hpp"

// The timeline of a project as titles are placed on it: the sequences that
// make it up, the picture size and frame duration of the first one, and the
// clips of their primary storylines. Every function throws platform::XMLError
// for a query the XML layer cannot run.
namespace velmora::TimelineGeometry {

// The query of the timeline sequences: those outside the resources (a
// compound clip's own sequence is not the project's timeline), or every
// sequence when all of them are inside the resources.
std::string timelineSequences(const platform::XMLDocument& document);

// The width and height of the first timeline sequence's format; each falls
// back to 1920 by 1080 when missing or not a finite decimal number.
SequenceSize sequenceDimensions(const platform::XMLDocument& document);

// The first timeline sequence's frame duration; empty when the document does
// not say or says it malformed.
std::optional<RationalTime> sequenceFrameDuration(const platform::XMLDocument& document);

// The asset clips, gaps, clips and ref-clips of the timeline sequences'
// spines that have a duration, in document order. One without an offset
// starts where the one before ended. Throws RationalTimeError for a malformed
// time.
std::vector<StorylineAnchor> storylineAnchors(const platform::XMLDocument& document);

} // namespace velmora::TimelineGeometry
