#pragma once

#include <cstdint>
#include <vector>

#include "Vocalith/TokenSampling.hpp"

namespace vocalith {

// An unfinished beam-search sampler: nothing constructs it, and its two
// operations fail.
class BeamSearchTokenSampler : public TokenSampling {
public:
    // Throws WhisperError (initializationError) "Invalid beam size {beamSize} or
    // patience {patience}" when beamSize x patience truncates to less than 1.
    BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience = 1.0f);

    std::int64_t beamSize;
    std::int64_t eotToken;
    float patience;
    std::int64_t maxCandidates;
    std::vector<float> finishedSequences;

    void reset();
    // Both throw WhisperError (decodingFailed) "Not implemented: ...".
    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::coreml::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;
};

} // namespace vocalith
