/*
 * Turns a beam size and patience into a candidate count at construction and refuses the pair when
 * that count is below 1; both sampling operations throw whenever they are called.
 */
#include "Vocalith/BeamSearchTokenSampler.hpp"

#include <cmath>

#include "KestrowCore/Logging.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

namespace {

// beamSize x patience truncated toward zero; 0 (rejected) when that is no finite
// number in range.
std::int64_t candidates(std::int64_t beamSize, float patience)
{
    const float product = std::trunc(static_cast<float>(beamSize) * patience);
    // Written as a negated comparison so that NaN is rejected too, since `product < 1.0f` is false
    // for it. The upper bound keeps the cast below within the int64 range. For example, 5 x 0.5 =
    // 2.5 gives 2, while 1 x 0.5 = 0.5 gives 0 and makes the constructor throw.
    if (!(product >= 1.0f) || product > 9.0e18f) {
        return 0;
    }
    return static_cast<std::int64_t>(product);
}

} // namespace

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience)
    : beamSize(beamSize),
      eotToken(eotToken),
      patience(patience),
      maxCandidates(candidates(beamSize, patience))
{
    if (maxCandidates <= 0) {
        throw WhisperError::initializationError("Invalid beam size " + std::to_string(beamSize) + " or patience " +
                                                kestrow::detail::describe(patience));
    }
}

void BeamSearchTokenSampler::reset() { finishedSequences.clear(); }

SamplingResult BeamSearchTokenSampler::update(const std::vector<std::int64_t>&, const platform::coreml::MLMultiArray&,
                                              const std::vector<float>&)
{
    throw WhisperError::decodingFailed("Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<std::int64_t>&, const std::vector<float>&)
{
    throw WhisperError::decodingFailed("Not implemented: finalize(tokens:logProbs:)");
}

} // namespace vocalith
