#pragma once

#include <optional>
#include <vector>

#include "VelmoraCore/FittedPhrases.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/TimelineSpan.hpp"
#include "VelmoraCore/TitlePlacement.hpp"

// When a subtitle title is shown: the one rule by which the title writer
// places a phrase on the timeline's clips, and the phrases as the titles
// will show them, so that what is reviewed is what gets written.
namespace velmora::TitleTiming {

// The phrase snapped to the frame grid (to the millisecond without one, or
// with a frame that is not positive), connected to the clip that holds its
// start (else the nearest clip with a length) and kept inside that clip. A
// phrase that starts at or after the end of the last clip shows on its last
// frame; one left without a length lasts a frame, without running past its
// clip. Empty when the phrase cannot be placed: no clip, times without a
// 64-bit form, no positive duration.
std::optional<TitlePlacement> place(double start, double end, const std::vector<TimelineSpan>& clips,
                                    const std::optional<RationalTime>& frame);

// The phrases, in order, with the times `place` gives them. A phrase that
// would show for less than a frame, or on a frame the phrase before it
// already shows, joins that phrase: its text and words are added to it. Its
// words are kept inside the phrase they end up in. A phrase that cannot be
// placed, and one that would be merged without a phrase before it, stays as
// it is.
FittedPhrases fitted(const std::vector<SubtitlePhrase>& phrases, const std::vector<TimelineSpan>& clips,
                     const std::optional<RationalTime>& frame);

} // namespace velmora::TitleTiming
