#pragma once

#include <optional>
#include <string>

#include "Vocalith/DecodingOptions.hpp"

namespace vocalith {

// Whether a decoded window must be decoded again at the next temperature,
// and the name of the rule that decided it.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason{};

    // The fallback rule; the first rule that fires decides, and no value
    // comes back when none fires. In order: a first token whose
    // log-probability was too low (fallback); a no-speech probability above
    // its threshold (silence, no fallback); a compression ratio above its
    // threshold (fallback); an average log-probability below its threshold
    // (fallback). Comparisons are strict, a NaN never fires, an absent
    // threshold switches its rule off.
    static std::optional<DecodingFallback> fromOptions(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb);

    friend bool operator==(const DecodingFallback&, const DecodingFallback&) = default;
};

} // namespace vocalith
