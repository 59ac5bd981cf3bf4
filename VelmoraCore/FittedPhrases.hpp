#pragma once

#include <cstdint>
#include <vector>

#include "VelmoraCore/SubtitlePhrase.hpp"

namespace velmora {

// Phrases with the times their titles are written at.
struct FittedPhrases {
    std::vector<SubtitlePhrase> phrases;
    // Phrases whose times the titles do not keep: moved, shortened or merged.
    std::int64_t changedCount = 0;
    // Of those, the phrases taken into the phrase before them.
    std::int64_t mergedCount = 0;
};

} // namespace velmora
