#pragma once

#include <cstdint>

namespace velmora {

// What writing one list of subtitle phrases as titles did.
struct SubtitleInsertionResult {
    // Custom divider titles written: one per clip that received titles,
    // none in the plain style.
    std::int64_t dividerCount = 0;
    // Phrases with no title at their own time: left out (no clip, no
    // frame, no room on their lane, times without a 64-bit form) or shown
    // on a clip's edge frame because they start outside every clip.
    std::int64_t unplacedPhraseCount = 0;
    // Of those, the phrases left out: no title anywhere.
    std::int64_t omittedPhraseCount = 0;

    friend bool operator==(const SubtitleInsertionResult&, const SubtitleInsertionResult&) = default;
};

} // namespace velmora
