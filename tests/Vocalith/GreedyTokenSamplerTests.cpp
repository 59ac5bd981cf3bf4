/*
 * Checks how the greedy sampler picks a token from logits, which log probability it reports, and
 * how it ends a token list; a last test covers what the beam sampler accepts and refuses. The
 * expected log probabilities come from logSoftmax, an independent calculation in double. Samplers
 * are built with fixed seeds, so the tests that draw at random repeat the same draws on each run.
 */
#include "Vocalith/GreedyTokenSampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ScriptedDecoding.hpp"
#include "Vocalith/BeamSearchTokenSampler.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using testing::logitsOf;

// Outside the ids 0 to 3 of fourLogits, so sampling from those logits cannot complete a sequence.
constexpr std::int64_t eot = 10;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

DecodingOptions withTopK(std::int64_t topK) { return DecodingOptions({.topK = topK}); }

// log softmax(values / temperature)[token], in double.
double logSoftmax(const std::vector<float>& values, std::size_t token, double temperature = 1.0)
{
    // Values of minus infinity add exp(-inf) = 0 to the sum. The exponentials are taken directly,
    // which is fine for the small logits used here.
    double sum = 0.0;
    for (float v : values) sum += std::exp(v / temperature);
    return values[token] / temperature - std::log(sum);
}

// Token 1 is the best and token 2 the second best; the tests below rely on that order.
const std::vector<float> fourLogits{1.0f, 3.0f, 2.0f, 0.0f};

TEST(GreedyTokenSamplerTest, TemperatureZeroTakesTheArgmaxWithItsPlainSoftmaxLogProbability)
{
    GreedyTokenSampler sampler(0.0f, eot, withTopK(5), 7);
    // Repeating the call on one sampler shows that the choice does not depend on how often it was
    // used.
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto result = sampler.update({11, 12}, logitsOf(fourLogits), {0.0f, 0.0f});
        EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 1}));
        ASSERT_EQ(result.logProbs.size(), 3u);
        EXPECT_NEAR(result.logProbs[2], logSoftmax(fourLogits, 1), 1e-6);
        EXPECT_FALSE(result.completed);
    }
}

TEST(GreedyTokenSamplerTest, TopKOneAlwaysTakesTheBestWithTheTemperedLogProbability)
{
    GreedyTokenSampler sampler(0.5f, eot, withTopK(1), 7);
    for (int repeat = 0; repeat < 20; ++repeat) {
        const auto result = sampler.update({}, logitsOf(fourLogits), {});
        EXPECT_EQ(result.tokens, std::vector<std::int64_t>{1});
        // The probability is taken over all four tokens, not just the one kept, which would give
        // 0. At temperature 0.5 the logits become 2, 6, 4 and 0, and the result is about -0.145.
        EXPECT_NEAR(result.logProbs[0], logSoftmax(fourLogits, 1, 0.5), 1e-6);
    }
}

TEST(GreedyTokenSamplerTest, TopKDrawsOnlyTheBestKInProportionToTheirTemperedProbabilities)
{
    // At temperature 1 the two best (ids 1 and 2) stand e : 1 to each other.
    GreedyTokenSampler sampler(1.0f, eot, withTopK(2), 12345);
    std::map<std::int64_t, int> counts;
    constexpr int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        const auto result = sampler.update({}, logitsOf(fourLogits), {});
        ++counts[result.tokens[0]];
        // Here too the two tokens left out of the draw count in the reported value: token 1 gets
        // about -0.44, not ln 0.731 = -0.31.
        EXPECT_NEAR(result.logProbs[0], logSoftmax(fourLogits, static_cast<std::size_t>(result.tokens[0])), 1e-6);
    }
    // Checked before counts[1] is read, because operator[] would insert a missing key.
    EXPECT_EQ(counts.size(), 2u);
    const double expected = std::exp(1.0) / (1.0 + std::exp(1.0)); // 0.731
    // The standard deviation of the share over 4000 draws is about 0.007, so 0.03 leaves roughly
    // four of them.
    EXPECT_NEAR(static_cast<double>(counts[1]) / draws, expected, 0.03);
}

TEST(GreedyTokenSamplerTest, ASeedRepeatsItsDraws)
{
    GreedyTokenSampler first(1.0f, eot, withTopK(3), 99);
    GreedyTokenSampler second(1.0f, eot, withTopK(3), 99);
    for (int i = 0; i < 50; ++i) {
        // Both samplers advance by one draw per round, and the whole results are compared, log
        // probabilities included.
        EXPECT_EQ(first.update({}, logitsOf(fourLogits), {}), second.update({}, logitsOf(fourLogits), {}));
    }
}

TEST(GreedyTokenSamplerTest, TheOnlyTokenFiltersLeaveIsChosenAtAnyTemperature)
{
    // A single finite logit has probability 1 at any temperature, hence the log probability 0.
    // With topK 5 the impossible tokens are within the best five as well and still must not be
    // drawn.
    const std::vector<float> one{minusInfinity, minusInfinity, minusInfinity, 0.5f, minusInfinity};
    for (float temperature : {0.0f, 0.7f, 1.5f}) {
        GreedyTokenSampler sampler(temperature, eot, withTopK(5), 3);
        const auto result = sampler.update({}, logitsOf(one), {});
        EXPECT_EQ(result.tokens, std::vector<std::int64_t>{3}) << temperature;
        EXPECT_NEAR(result.logProbs[0], 0.0f, 1e-6) << temperature;
    }
}

TEST(GreedyTokenSamplerTest, LogitsThatLeaveNoTokenFailTheStep)
{
    const std::vector<float> none(5, minusInfinity);
    // Temperature 0 and temperature 1 are both tried, since the argmax and the random draw each
    // have to notice that nothing is left.
    for (float temperature : {0.0f, 1.0f}) {
        GreedyTokenSampler sampler(temperature, eot, withTopK(5), 3);
        try {
            (void)sampler.update({}, logitsOf(none), {});
            ADD_FAILURE() << "no failure at temperature " << temperature;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Case::decodingFailed);
        }
    }
}

TEST(GreedyTokenSamplerTest, SamplingTheEndTokenCompletes)
{
    // Twelve entries, so that the end token 10 is a valid index.
    std::vector<float> values(12, 0.0f);
    values[eot] = 4.0f;
    GreedyTokenSampler sampler(0.0f, eot, withTopK(5), 3);
    const auto result = sampler.update({}, logitsOf(values), {});
    EXPECT_EQ(result.tokens, std::vector<std::int64_t>{eot});
    EXPECT_TRUE(result.completed);
}

TEST(GreedyTokenSamplerTest, FinalizeEndsTheListWithExactlyOneEndToken)
{
    GreedyTokenSampler sampler(0.0f, eot, withTopK(5), 3);
    // An added end token gets log probability 0. In the third call the list already ends with it,
    // so nothing is added and its own -0.5 stays.
    EXPECT_EQ(sampler.finalize({}, {}), (SamplingResult{{eot}, {0.0f}, true}));
    EXPECT_EQ(sampler.finalize({11, 3}, {0.0f, -0.5f}), (SamplingResult{{11, 3, eot}, {0.0f, -0.5f, 0.0f}, true}));
    EXPECT_EQ(sampler.finalize({11, eot}, {0.0f, -0.5f}), (SamplingResult{{11, eot}, {0.0f, -0.5f}, true}));
}

TEST(BeamSearchTokenSamplerTest, RejectsNoCandidatesAndImplementsNothing)
{
    try {
        // A beam of 0 gives 0 candidates at any patience, and the constructor itself refuses it.
        BeamSearchTokenSampler rejected(0, eot, 1.0f);
        ADD_FAILURE() << "a beam of 0 was accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Invalid beam size 0 or patience 1.0");
    }
    BeamSearchTokenSampler sampler(3, eot, 1.5f);
    // 3 times the patience 1.5 is 4.5, which becomes 4.
    EXPECT_EQ(sampler.maxCandidates, 4);
    EXPECT_THROW((void)sampler.update({}, logitsOf(fourLogits), {}), WhisperError);
    try {
        (void)sampler.finalize({}, {});
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Not implemented: finalize(tokens:logProbs:)");
    }
}

} // namespace
} // namespace vocalith
