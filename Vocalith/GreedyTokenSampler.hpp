#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>

#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/TokenSampling.hpp"

namespace vocalith {

// At temperature 0 the most probable token; at any other temperature a draw
// from the top-K of the softmax of logits / temperature, renormalised to the
// top-K's sum. The reported log-probability is always that of the full
// (tempered) softmax.
class GreedyTokenSampler : public TokenSampling {
public:
    // Without a seed the draws are seeded from the system's random source.
    GreedyTokenSampler(float temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                       std::optional<std::uint64_t> seed = std::nullopt);

    float temperature;
    std::int64_t eotToken;
    // Only topK is read.
    DecodingOptions decodingOptions;

    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::coreml::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    // Appends the end token with log-probability 0 unless the list ends with it.
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;

private:
    struct Draw {
        std::int64_t token;
        float logProb;
    };
    [[nodiscard]] Draw sampleGreedy(std::span<const float> logits) const;
    [[nodiscard]] Draw sampleTopK(std::span<const float> logits);

    std::mt19937_64 random_;
};

} // namespace vocalith
