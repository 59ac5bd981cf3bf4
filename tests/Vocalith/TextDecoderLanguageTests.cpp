/*
 * These tests run language detection on a scripted text decoder: a test sets the logits that the
 * model would return, prepares a record holding the single token 11, calls detect and then reads
 * the result, the recorded steps or the log. Detection is one decoding step whose logits pass a
 * filter that leaves the language tokens, so the winner is read from a single sample. The filter
 * stays on the decoder between calls until unloadModel drops it, and the tests check that
 * sequential and concurrent detections end up with one. The record is reset by a detection, so a
 * prefill has to be repeated afterwards.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.hpp"
#include "ScriptedDecoding.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing::peak;
using testing::ScriptedTextDecoder;

DecodingResult detect(ScriptedTextDecoder& decoder, DecodingInputs& inputs)
{
    const DecodingOptions options;
    // Temperature 0 makes the sampler pick the largest logit, so the scripted peak alone decides
    // the language.
    GreedyTokenSampler sampler(0.0f, 10, options, 1);
    const MLMultiArray encoderOutput({1, 8, 1, ScriptedTextDecoder::window}, MLMultiArrayDataType::float16);
    return decoder.detectLanguage(encoderOutput, inputs, sampler, options, 0.0f);
}

TEST(TextDecoderLanguageTest, TheBestLanguageTokenNamesTheLanguage)
{
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    ScriptedTextDecoder decoder;
    // Text token 3 leads, but only language tokens survive the filter.
    std::vector<float> logits = peak(3);
    // After filtering, this 2 beats the 1 at token 12 and the untouched 0 of the third language,
    // although token 3 has the larger logit overall.
    logits[testing::germanToken] = 2.0f;
    logits[12] = 1.0f;
    decoder.logitsFor = [&](std::int64_t, std::int64_t) { return logits; };
    const auto inputs = decoder.prepareDecoderInputs({11});
    const auto result = detect(decoder, *inputs);

    EXPECT_EQ(result.language, "de");
    // The map holds log probabilities: 2 - ln(e^2 + e + 1) is about -0.41, where a plain
    // probability would be about 0.66.
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // The plain softmax over the three language tokens left (2, 1 and 0).
    EXPECT_NEAR(result.languageProbs.at("de"), 2.0 - std::log(std::exp(2.0) + std::exp(1.0) + 1.0), 1e-5);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.cache);
    EXPECT_FALSE(result.fallback);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->totalDecodingLoops, 0);
    ASSERT_EQ(decoder.steps.size(), 1u);
    EXPECT_EQ(decoder.steps[0].inputId, 11);
    const auto messages = log.messages();
    // Other debug messages may be captured too, so the line is searched for instead of comparing
    // the whole list.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Detected language: de"), messages.end());
}

TEST(TextDecoderLanguageTest, AnUnknownCodeBecomesEnglishButKeepsItsKey)
{
    testing::LogCapture log(kestrow::Logging::LogLevel::error);
    ScriptedTextDecoder decoder;
    decoder.logitsFor = [](std::int64_t, std::int64_t) { return peak(testing::unknownLanguageToken); };
    const auto inputs = decoder.prepareDecoderInputs({11});
    const auto result = detect(decoder, *inputs);
    EXPECT_EQ(result.language, "en");
    // The sampled code stays as the key, so looking up languageProbs by result.language finds
    // nothing in this case.
    EXPECT_EQ(result.languageProbs.count("zz"), 1u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Detected language zz is not supported, defaulting to en"});
}

// A prefilled record holds language and task at positions 1 and 2; the
// detection step must see start of transcript alone.
TEST(TextDecoderLanguageTest, DetectionSeesOnlyTheFirstPositionEvenAfterAPrefill)
{
    ScriptedTextDecoder decoder;
    decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
    decoder.prefillAnswer = ScriptedTextDecoder::prefillOf(3);
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, DecodingOptions());
    ASSERT_EQ(inputs->cacheLength.value(0), 3.0);

    (void)detect(decoder, *inputs);
    // The prefill leaves no entry in steps, so index 0 is the detection's own step.
    const auto& step = decoder.steps.at(0);
    EXPECT_EQ(step.cacheLength, 0);
    for (std::size_t p = 0; p < step.paddingMask.size(); ++p) {
        // In the padding mask 0 lets a position be attended to and -10000 shuts it out; the update
        // mask is 1 only where the step writes its cache column.
        EXPECT_EQ(step.paddingMask[p], p == 0 ? 0.0 : -10000.0) << p;
        EXPECT_EQ(step.updateMask[p], p == 0 ? 1.0 : 0.0) << p;
    }
    EXPECT_EQ(inputs->cacheLength.value(0), 0.0);

    // Prefilling again restores the window's masks.
    decoder.prefillDecoderInputs(*inputs, DecodingOptions());
    EXPECT_EQ(inputs->cacheLength.value(0), 3.0);
    // With three positions filled, index 3 is the next to be written, so it must be both visible
    // and marked for update.
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(3), 0.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(3), 1.0);
}

TEST(TextDecoderLanguageTest, TheFilterIsMadeOnceAndDroppedByUnload)
{
    ScriptedTextDecoder decoder;
    decoder.logitsFor = [](std::int64_t, std::int64_t) { return peak(12); };
    const auto inputs = decoder.prepareDecoderInputs({11});
    (void)detect(decoder, *inputs);
    // Keeping the first filter in a local lets the later checks tell a reused filter from a newly
    // made one.
    const auto first = decoder.languageLogitsFilter.wrappedValue();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->logitsDim, testing::vocabularySize);
    (void)detect(decoder, *inputs);
    EXPECT_EQ(decoder.languageLogitsFilter.wrappedValue(), first);
    decoder.unloadModel();
    EXPECT_FALSE(decoder.languageLogitsFilter.wrappedValue());
    (void)detect(decoder, *inputs);
    EXPECT_NE(decoder.languageLogitsFilter.wrappedValue(), first);
}

TEST(TextDecoderLanguageTest, FailuresAreReported)
{
    ScriptedTextDecoder decoder;
    const auto inputs = decoder.prepareDecoderInputs({11});
    decoder.answersNothing = true;
    try {
        (void)detect(decoder, *inputs);
        // FAIL returns from the test instead of throwing, so a detection that succeeds by mistake
        // does not end up in the catch below.
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Unable to decode logits from the model output");
    }
    // The record prepared by the first decoder is reused here, because the missing logits size is
    // the only thing this decoder changes.
    class NoLogits : public ScriptedTextDecoder {
        std::optional<std::int64_t> logitsSize() const override { return std::nullopt; }
    } withoutSize;
    try {
        (void)detect(withoutSize, *inputs);
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
        EXPECT_EQ(error.message(), "Failed to read logits size from model");
    }
}

// Windows of a batch detect their languages at the same time on one decoder:
// the first detections all find no filter and make it together.
TEST(TextDecoderLanguageThreadTest, ConcurrentDetectionsShareOneFilter)
{
    // The script records its steps, so the steps take turns.
    class SerialScript : public ScriptedTextDecoder {
    public:
        std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderMLMultiArrayInputType& input,
                                                                       std::stop_token stop) override
        {
            // The lock covers just the scripted step, so the making of the filter is still open to
            // all the threads at once.
            std::lock_guard guard(mutex_);
            return ScriptedTextDecoder::predictLogits(input, stop);
        }

    private:
        std::mutex mutex_;
    } decoder;
    decoder.logitsFor = [](std::int64_t, std::int64_t) { return peak(testing::germanToken); };
    constexpr int kThreads = 4;
    std::vector<std::string> languages(kThreads);
    // Each thread prepares its own record first and then waits here, so that the detections start
    // together and compete to make the filter.
    std::latch ready(kThreads);
    {
        // The threads join when this block ends, so every language is written before the
        // comparison below reads the vector; each thread writes only its own element.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const auto inputs = decoder.prepareDecoderInputs({11});
                ready.arrive_and_wait();
                languages[static_cast<std::size_t>(t)] = detect(decoder, *inputs).language;
            });
        }
    }
    EXPECT_EQ(languages, std::vector<std::string>(kThreads, "de"));
    EXPECT_TRUE(decoder.languageLogitsFilter.wrappedValue());
}

} // namespace
} // namespace vocalith
