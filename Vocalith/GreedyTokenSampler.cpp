/*
 * Picks the next token from a row of logits and keeps the token and log-probability lists in step.
 * Each update takes the greedy or the top-K path by temperature, and finalize closes the lists;
 * both return new lists and leave their arguments alone. Only top-K draws advance the random
 * engine, so repeating them from a given seed needs the same calls in the same order.
 */
#include "Vocalith/GreedyTokenSampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Vocalith/VectorMath.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

namespace {

[[noreturn]] void throwNoToken() { throw WhisperError::decodingFailed("Sampling error: the logits leave no token to draw"); }

std::uint64_t systemSeed()
{
    // Each call to the device yields 32 bits, so two are joined to fill the 64-bit seed.
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | device();
}

} // namespace

GreedyTokenSampler::GreedyTokenSampler(float temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                                       std::optional<std::uint64_t> seed)
    : temperature(temperature),
      eotToken(eotToken),
      decodingOptions(std::move(decodingOptions)),
      random_(seed ? *seed : systemSeed())
{
}

SamplingResult GreedyTokenSampler::update(const std::vector<std::int64_t>& tokens, const platform::coreml::MLMultiArray& logits,
                                          const std::vector<float>& logProbs)
{
    // Reads the array as one packed run of floats, so an index in the span is the token id.
    const std::span values(logits.data<float>(), logits.count());
    // Zero has to take the greedy path, since the other one divides by the temperature.
    const Draw draw = temperature == 0.0f ? sampleGreedy(values) : sampleTopK(values);
    SamplingResult result{tokens, logProbs, draw.token == eotToken};
    result.tokens.push_back(draw.token);
    result.logProbs.push_back(draw.logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs)
{
    SamplingResult result{tokens, logProbs, true};
    // A list that already ends with the end token gets no second one. Otherwise both lists grow
    // together, so they stay equally long.
    if (tokens.empty() || tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

GreedyTokenSampler::Draw GreedyTokenSampler::sampleGreedy(std::span<const float> logits) const
{
    const std::size_t best = VectorMath::argmax(logits);
    // The emptiness test comes first, as there would be no element to index. A best value of minus
    // infinity means that every token was suppressed.
    if (logits.empty() || !std::isfinite(logits[best])) {
        throwNoToken();
    }
    // This is the log-softmax of the winner: logits 2, 1, 0 have a log-sum-exp of about 2.41, so
    // the result is about -0.41.
    return {static_cast<std::int64_t>(best), logits[best] - VectorMath::logSumExp(logits, 1.0f, logits[best])};
}

GreedyTokenSampler::Draw GreedyTokenSampler::sampleTopK(std::span<const float> logits)
{
    const float scale = 1.0f / temperature;
    const float normaliser = VectorMath::logSumExp(logits, scale);
    if (!std::isfinite(normaliser)) {
        throwNoToken();
    }

    // The k best ids, best first, kept by insertion: k is small.
    const auto k = static_cast<std::size_t>(std::clamp<std::int64_t>(decodingOptions.topK, 1, static_cast<std::int64_t>(logits.size())));
    std::vector<std::size_t> best;
    // One slot more than k, because an id is inserted before the weakest is dropped.
    best.reserve(k + 1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float value = logits[i] * scale;
        // A tie with the weakest does not get in, so the lower id wins. With k = 2 and scaled
        // logits 1, 3, 2 the list goes from [0] to [1, 0] to [1, 2].
        if (best.size() == k && !(value > logits[best.back()] * scale)) {
            continue;
        }
        auto at = std::find_if(best.begin(), best.end(), [&](std::size_t j) { return value > logits[j] * scale; });
        best.insert(at, i);
        if (best.size() > k) {
            best.pop_back();
        }
    }

    std::vector<float> probabilities(best.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < best.size(); ++i) {
        probabilities[i] = std::exp(logits[best[i]] * scale - normaliser);
        sum += probabilities[i];
    }
    // Scaling the draw by the sum does the renormalising. With probabilities 0.5 and 0.3 a draw of
    // 0.7 becomes 0.56, which passes 0.5 and picks the second.
    const float threshold = std::uniform_real_distribution<float>(0.0f, 1.0f)(random_) * sum;
    // The best token stands if rounding lifts the threshold to the final total and the loop picks
    // none.
    std::size_t chosen = 0;
    float total = 0.0f;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        total += probabilities[i];
        if (threshold < total) {
            chosen = i;
            break;
        }
    }
    const std::size_t token = best[chosen];
    return {static_cast<std::int64_t>(token), logits[token] * scale - normaliser};
}

} // namespace vocalith
