#pragma once

// Helpers shared by the codec's files; not part of its interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

namespace velmora::app::detail {

[[noreturn]] inline void invalidInnerArchive()
{
    throw FinalCutClipboardArchiveError(FinalCutClipboardArchiveError::Case::invalidInnerArchive);
}

// Seconds as a count of 1/3000 s, rounded to nearest (halves away from zero)
// or up, plus `offset`. invalidInnerArchive, before any rounding, for a time
// that is not finite or whose count has no 64-bit form.
std::int64_t roundedUnits(double seconds, std::int64_t offset = 0);
std::int64_t ceiledUnits(double seconds);

// The object's bytes as text when it is a data value holding well-formed UTF-8.
std::optional<std::string> utf8Text(const FinalCutClipboardArchive::Value& object);

// anchorPair text + "|" + clippedRange text of the object at `index`, when it
// is a dictionary that has both: what pairs a title with its gradient.
std::optional<std::string> timingKey(const FinalCutClipboardArchive::Objects& objects, std::size_t index);

// The Motion documents behind a reference's index: none outside the table,
// the object alone when it is a data value, else every data value reachable
// from it.
std::vector<std::size_t> motionDocumentIndices(std::uint64_t index, const FinalCutClipboardArchive::Objects& objects);

} // namespace velmora::app::detail
