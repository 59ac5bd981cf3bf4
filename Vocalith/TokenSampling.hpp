#pragma once

#include <cstdint>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace vocalith {

// The token sequence and log-probabilities after one sampling step.
struct SamplingResult {
    std::vector<std::int64_t> tokens{};
    // The caller's list with the natural-log probability of each added token appended.
    std::vector<float> logProbs{};
    // The sequence has ended.
    bool completed = false;

    friend bool operator==(const SamplingResult&, const SamplingResult&) = default;
};

// Turns one step's logits into the next token. A sampler serves one decoding
// loop at a time.
class TokenSampling {
public:
    virtual ~TokenSampling() = default;

    // Draws the next token from float32 logits (all leading dimensions 1) and
    // returns the lists with it appended. Throws WhisperError (decodingFailed)
    // when the logits leave no token to draw.
    virtual SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::coreml::MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    // The lists ending with the end token, called once when a window ends.
    virtual SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) = 0;

protected:
    TokenSampling() = default;
    TokenSampling(const TokenSampling&) = default;
    TokenSampling& operator=(const TokenSampling&) = default;
};

} // namespace vocalith
