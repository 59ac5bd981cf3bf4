/*
 * Judges one window's decoding figures against the options' thresholds, statelessly, returning at
 * the first match.
 */
#include "Vocalith/DecodingFallback.hpp"

namespace vocalith {

std::optional<DecodingFallback> DecodingFallback::fromOptions(const DecodingOptions& options,
                                                              bool isFirstTokenLogProbTooLow, float noSpeechProb,
                                                              float compressionRatio, float avgLogProb)
{
    // The comparison was made by the caller; options.firstTokenLogProbThreshold is not read here.
    if (isFirstTokenLogProbTooLow) {
        return DecodingFallback{true, "firstTokenLogProbThreshold"};
    }
    // Must precede the checks below: with default thresholds, noSpeechProb 0.7 and avgLogProb -1.3
    // give silence, not a retry.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
        // A present result can therefore mean no retry; test needsFallback, not presence alone.
        return DecodingFallback{false, "silence"};
    }
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
        return DecodingFallback{true, "logProbThreshold"};
    }
    return std::nullopt;
}

} // namespace vocalith
