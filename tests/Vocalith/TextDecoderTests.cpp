/*
 * These tests drive the text decoder's loop with scripted logits and check what each step was fed,
 * how the caches and masks move, and what the finished window contains. A test builds options,
 * gets a prepared and prefilled record from prepared, and passes it to decode, which samples with
 * a fresh GreedyTokenSampler. The decoder records its steps, so the tests can count them and read
 * their inputs afterwards. The progress tests add a recorder that makes a step wait for earlier
 * reports, because the callbacks run on another thread. The last test checks the debug dump of the
 * caches without decoding.
 */
#include "Vocalith/TextDecoder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.hpp"
#include "ScriptedDecoding.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/SuppressBlankFilter.hpp"
#include "Vocalith/SuppressTokensFilter.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "Vocalith/TextUtilities.hpp"
#include "Vocalith/TimestampRulesFilter.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing::peak;
using testing::ScriptedTextDecoder;

// The end-of-text id in the scripted vocabulary. It is the sampler's end token, and finished
// results are expected to carry it last.
constexpr std::int64_t eot = 10;

// The window's record, prepared and prefilled (three positions when `prefill`).
std::shared_ptr<DecodingInputs> prepared(ScriptedTextDecoder& decoder, const DecodingOptions& options, bool prefill)
{
    // With the three-position prefill the first step runs at index 3; without it the steps start
    // at index 0 and walk through the prompt.
    if (prefill) {
        decoder.prefillData = std::make_shared<TextDecoderContextPrefill>();
        decoder.prefillAnswer = ScriptedTextDecoder::prefillOf(3);
    }
    // Only 11 is given here. The rest of the prompt, such as 12, 16 and 19 for plain options,
    // follows from the options in the later calls.
    auto inputs = decoder.prepareDecoderInputs({11});
    decoder.prefillDecoderInputs(*inputs, options);
    return inputs;
}

// Decodes one window with a new sampler, so no sampling state carries over between calls. The
// scripted logits are chosen from two integers and never from the encoder array, which therefore
// needs only a fitting shape.
DecodingResult decode(ScriptedTextDecoder& decoder, DecodingInputs& inputs, const DecodingOptions& options,
                      const TranscriptionCallback& callback = {})
{
    GreedyTokenSampler sampler(options.temperature, eot, options, 1);
    const MLMultiArray encoderOutput({1, 8, 1, ScriptedTextDecoder::window}, MLMultiArrayDataType::float16);
    return decoder.decodeText(encoderOutput, inputs, sampler, options, callback);
}

// Logits per step index; `otherwise` for the steps not listed.
std::function<std::vector<float>(std::int64_t, std::int64_t)> script(std::map<std::int64_t, std::vector<float>> steps,
                                                                     std::vector<float> otherwise = peak(3))
{
    // The captures own the map and the fallback logits, so the returned function stays valid after
    // the arguments are gone. The index is the token index and not a count of steps: with a
    // prefill, the first call asks for 3.
    return [steps = std::move(steps), otherwise = std::move(otherwise)](std::int64_t index, std::int64_t) {
        const auto found = steps.find(index);
        return found == steps.end() ? otherwise : found->second;
    };
}

// Lists the input of each step in order. Comparing it with the scripted samples shows where a
// prompt token was fed in place of a sample.
std::vector<std::int64_t> fedTokens(const ScriptedTextDecoder& decoder)
{
    std::vector<std::int64_t> fed;
    for (const auto& step : decoder.steps) fed.push_back(step.inputId);
    return fed;
}

// Sets withoutTimestamps over whatever the caller passed. The prompt then ends in 19; with
// timestamps it ends in the time token 20, and the timestamp rules would join the filters.
DecodingOptions plain(DecodingOptions::Arguments arguments = {})
{
    arguments.withoutTimestamps = true;
    return DecodingOptions(arguments);
}

TEST(TextDecoderLoopTest, StepsRunFromThePrefilledIndexToTheSampleLengthKeepingTheCacheInvariant)
{
    ScriptedTextDecoder decoder;
    const auto options = plain({.sampleLength = 10});
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);

    // The sample length bounds the token index and not the number of new tokens: 10 minus the 3
    // prefilled positions leaves 7 steps.
    ASSERT_EQ(decoder.steps.size(), 7u); // token indices 3 ... 9
    for (std::size_t i = 0; i < decoder.steps.size(); ++i) {
        const auto& step = decoder.steps[i];
        // The cache length a step sees is also the position it writes, so the update mask has its
        // single 1 there and the padding mask is open up to and including it.
        const auto index = static_cast<std::size_t>(step.cacheLength);
        EXPECT_EQ(index, i + 3);
        for (std::size_t p = 0; p < step.updateMask.size(); ++p) {
            EXPECT_EQ(step.updateMask[p], p == index ? 1.0 : 0.0) << "step " << index << " position " << p;
            EXPECT_EQ(step.paddingMask[p], p <= index ? 0.0 : -10000.0) << "step " << index << " position " << p;
        }
    }
    // The first step feeds the last prompt token, 19, which the prefill left out; every later step
    // feeds the sample of the step before.
    EXPECT_EQ(fedTokens(decoder), (std::vector<std::int64_t>{19, 3, 3, 3, 3, 3, 3}));
    // Four prompt tokens, seven samples and the end token added at the close make twelve. The last
    // sample is kept although no step was fed with it.
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, 3, 3, 3, 3, 3, 3, 3, eot}));
    ASSERT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    EXPECT_EQ(result.tokenLogProbs[0], (std::map<std::int64_t, float>{{11, 0.0f}}));
    EXPECT_NEAR(result.tokenLogProbs[4].at(3), -0.01f, 1e-4);
    // The sum -0.07 is divided by all 12 tokens, giving about -0.0058, and not by the 7 that were
    // sampled.
    EXPECT_NEAR(result.avgLogProb, 7 * -0.01f / 12, 1e-4); // the prompt's zeros count
    EXPECT_EQ(result.text, "<|startoftranscript|><|en|><|transcribe|><|notimestamps|> c c c c c c c<|endoftext|>");
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    EXPECT_EQ(result.temperature, 0.0f);
    EXPECT_EQ(result.noSpeechProb, 0.0f);

    // Each step's column sits at its index; the prefill's three before it.
    for (std::int64_t position = 0; position < 12; ++position) {
        const std::vector<std::int64_t> at{0, 2, 0, position};
        // Channel 2 of the step at position 5 holds 5 * 10 + 2 = 52, and prefilled position 1
        // holds 101. Positions 10 and 11 were never written and stay 0.
        const double expected = position < 3 ? 100.0 + static_cast<double>(position) : position < 10 ? position * 10.0 + 2 : 0.0;
        EXPECT_EQ(inputs->keyCache.value(at), expected) << position;
        EXPECT_EQ(inputs->valueCache.value(at), -expected) << position;
    }
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    // The result refers to the record's alignment weights instead of copying them, so a later
    // change to the record's array shows in the result as well.
    EXPECT_TRUE(result.cache->alignmentWeights->sharesStorage(inputs->alignmentWeights));
    // A step's alignment weights land one row after its index: step 9 fills row 10 with 9 * 8 + 1
    // = 73 in column 1. The first step, 3, fills row 4, so row 3 is still 0.
    EXPECT_EQ(inputs->alignmentWeights.value(std::vector<std::int64_t>{10, 1}), 9 * 8 + 1.0);
    EXPECT_EQ(inputs->alignmentWeights.value(std::vector<std::int64_t>{3, 1}), 0.0);

    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 7);
    EXPECT_LT(result.timings->firstTokenTime, std::numeric_limits<double>::max());
    EXPECT_GE(result.timings->decodingLoop, result.timings->decodingPredictions);
}

TEST(TextDecoderLoopTest, ALoopCountAtThePrefilledIndexRunsNoStep)
{
    ScriptedTextDecoder decoder;
    // Equal to the prefilled index, so the loop is over before it starts; the result is the prompt
    // closed by the end token.
    const auto options = plain({.sampleLength = 3});
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_TRUE(decoder.steps.empty());
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, eot}));
    EXPECT_EQ(result.timings->totalDecodingLoops, 0);
    // The first token time starts at the largest double and keeps it when no step runs, so a
    // reader must not take it for a measured time.
    EXPECT_EQ(result.timings->firstTokenTime, std::numeric_limits<double>::max());
    // The cache object exists even without a step, but its alignment weights are absent and have
    // to be checked before use.
    EXPECT_FALSE(result.cache->alignmentWeights);
}

TEST(TextDecoderLoopTest, AnEndTokenAtTheFirstKeptStepEndsTheWindowWithoutAppending)
{
    ScriptedTextDecoder decoder;
    // With the prefill, index 3 is the first step and also the first whose sample is kept, so the
    // end token counts at once.
    decoder.logitsFor = script({{3, peak(eot)}});
    const auto options = plain();
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(decoder.steps.size(), 1u);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, eot}));
    // The sampled end token would carry about -0.01. The 0 shows that the sample was dropped and
    // the closing step added its own, so the token appears once.
    EXPECT_EQ(result.tokenLogProbs.back().at(eot), 0.0f); // from finalize, not the sampled one
    EXPECT_EQ(result.timings->totalDecodingLoops, 1);
    // The loop was counted but left before the cache update, so the two counters differ by one
    // when an end token stops the window.
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 0);
}

TEST(TextDecoderLoopTest, ALowFirstTokenStopsAtOnceAndAsksForFallback)
{
    ScriptedTextDecoder decoder;
    // The second argument of peak sets the log probability of the leading token. At -2 it falls
    // below the default first-token threshold, while the usual -0.01 passes.
    decoder.logitsFor = script({{3, peak(4, -2.0f)}});
    const auto options = plain();
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(decoder.steps.size(), 1u);
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(*result.fallback, (DecodingFallback{true, "firstTokenLogProbThreshold"}));
}

// Without prefill the steps inside the prompt sample tokens that are thrown
// away: neither their end token nor their low probability may end the window.
TEST(TextDecoderLoopTest, SamplesInsideThePromptNeitherStopNorFailTheFirstTokenTest)
{
    ScriptedTextDecoder decoder;
    // Steps 0 to 2 would end the window or fail the threshold if their samples counted. Step 3 is
    // fed the last prompt token, so its sample, 4, is the first one kept.
    decoder.logitsFor = script({{0, peak(eot, -5.0f)}, {1, peak(eot, -5.0f)}, {2, peak(eot, -5.0f)}, {3, peak(4)}});
    const auto options = plain({.sampleLength = 6});
    const auto inputs = prepared(decoder, options, false);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(fedTokens(decoder), (std::vector<std::int64_t>{11, 12, 16, 19, 4, 3}));
    // Six steps keep three samples, from indices 3, 4 and 5, which follow the four prompt tokens
    // and precede the end token.
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, 4, 3, 3, eot}));
    EXPECT_FALSE(result.fallback);
}

TEST(TextDecoderLoopTest, TheFirstKeptStepWithoutPrefillIsTestedAgainstTheThreshold)
{
    ScriptedTextDecoder decoder;
    decoder.logitsFor = script({{3, peak(4, -2.0f)}});
    const auto options = plain();
    const auto inputs = prepared(decoder, options, false);
    const auto result = decode(decoder, *inputs, options);
    // Three steps walk the prompt untested, then the fourth gives the first kept sample and stops
    // the window.
    EXPECT_EQ(decoder.steps.size(), 4u);
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(result.fallback->fallbackReason, "firstTokenLogProbThreshold");
}

TEST(TextDecoderLoopTest, ASampledTimeTokenReplacesTheLastPromptTimeToken)
{
    ScriptedTextDecoder decoder;
    // Step 2 predicts position 3, where the prompt has the time token 20. The sampled 22 is also a
    // time token, so it takes that place and is fed next; an ordinary sample there would be
    // discarded.
    decoder.logitsFor = script({{2, peak(22)}});
    const DecodingOptions options({.sampleLength = 5});
    const auto inputs = prepared(decoder, options, false);
    (void)decode(decoder, *inputs, options);
    EXPECT_EQ(fedTokens(decoder), (std::vector<std::int64_t>{11, 12, 16, 22, 3}));
}

TEST(TextDecoderLoopTest, TheTokenListStopsAt223)
{
    ScriptedTextDecoder decoder;
    decoder.sequenceLength = 224;
    const auto options = plain({.sampleLength = 224});
    const auto inputs = prepared(decoder, options, false);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(decoder.steps.size(), 223u); // the step at 222 samples, then stops
    // Before step 222 the list holds 4 prompt tokens and 219 samples, 223 in all. That step's
    // sample is not added, and the end token makes 224.
    EXPECT_EQ(result.tokens.size(), 224u);
    EXPECT_EQ(result.tokens.back(), eot);
    ASSERT_TRUE(result.fallback);
    // The same token repeated 219 times compresses so well that the default compression limit asks
    // for a fallback.
    EXPECT_EQ(result.fallback->fallbackReason, "compressionRatioThreshold");
}

TEST(TextDecoderLoopTest, AShortCacheBoundsTheLoopBeforeItsLastPosition)
{
    ScriptedTextDecoder decoder;
    decoder.sequenceLength = 8;
    const auto options = plain({.sampleLength = 224});
    const auto inputs = prepared(decoder, options, true);
    (void)decode(decoder, *inputs, options);
    // The loop ends at the smaller of the sample length and the cache length less one, here 7.
    // Each step prepares the masks for the position after it, so running index 7 as well would
    // reach past the end of an eight-position cache.
    EXPECT_EQ(decoder.steps.size(), 4u); // indices 3 ... 6; position 7 is the last mask written
}

TEST(TextDecoderLoopTest, BlankSuppressionActsAtTheFirstSampledToken)
{
    ScriptedTextDecoder decoder;
    std::vector<float> blankFirst = peak(1);
    // Token 4 is the runner-up, one below the peak. If the filter removes token 1 at the first
    // sampled position, 4 must win, which tells suppression apart from a sampler that ignores the
    // options.
    blankFirst[4] = blankFirst[1] - 1.0f;
    decoder.logitsFor = script({{3, blankFirst}});
    const auto options = plain({.sampleLength = 5, .suppressBlank = true});
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, 4, 3, eot}));
}

TEST(TextDecoderLoopTest, FiltersFollowTheOptionsAndStartAtThePromptEnd)
{
    ScriptedTextDecoder decoder;
    const auto tokenizer = testing::smallTokenizer();
    // The arguments 3 and 4 are the prefilled index and the prompt length. The filters take 4 as
    // their beginning, so they judge the first sampled token as the first and not the prompt's
    // last.
    const auto withTimestamps = decoder.createLogitsFilters(
        DecodingOptions({.suppressBlank = true, .supressTokens = std::vector<std::int64_t>{4, 12}}), 3, 4, *tokenizer);
    ASSERT_EQ(withTimestamps.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<SuppressBlankFilter>(withTimestamps[0])->sampleBegin, 4);
    // Token 12 is a language token and is dropped from the caller's list, while the text token 4
    // stays.
    EXPECT_EQ(std::dynamic_pointer_cast<SuppressTokensFilter>(withTimestamps[1])->suppressTokens, std::vector<std::int64_t>{4});
    EXPECT_EQ(std::dynamic_pointer_cast<TimestampRulesFilter>(withTimestamps[2])->sampleBegin, 4);

    // Filters set on the decoder are handed on as the same objects, not as copies; plain options
    // add none of their own beside them.
    decoder.logitsFilters = {std::make_shared<SuppressTokensFilter>(std::vector<std::int64_t>{5})};
    const auto plainFilters = decoder.createLogitsFilters(plain(), 3, 4, *tokenizer);
    ASSERT_EQ(plainFilters.size(), 1u);
    EXPECT_EQ(plainFilters[0], decoder.logitsFilters[0]);
}

TEST(TextDecoderLoopTest, APreviousTextPromptDropsOutOfTheResult)
{
    ScriptedTextDecoder decoder;
    // The prompt now takes seven positions: a leading token, 4, 5 and then the usual four. Of nine
    // steps, those at indices 6, 7 and 8 give kept samples, hence the three 3s in the result.
    const DecodingOptions options({.sampleLength = 9, .promptTokens = std::vector<std::int64_t>{4, 5}});
    const auto inputs = prepared(decoder, options, false);
    const auto result = decode(decoder, *inputs, options);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12, 16, 20, 3, 3, 3, eot}));
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // text begins with the start token and has nothing of the earlier text before it.
    EXPECT_EQ(result.text.rfind("<|startoftranscript|>", 0), 0u);
}

TEST(TextDecoderLoopTest, LanguageComesFromTheOptionsElseThePromptElseEnglish)
{
    {
        ScriptedTextDecoder decoder;
        const auto options = plain({.language = "de", .sampleLength = 5});
        const auto inputs = prepared(decoder, options, true);
        const auto result = decode(decoder, *inputs, options);
        EXPECT_EQ(result.language, "de");
        // A language that was given and not detected is reported with log probability 0, that is,
        // as certain.
        EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"de", 0.0f}}));
    }
    {
        ScriptedTextDecoder decoder;
        // A decoder that is not multilingual, with no language in the options, falls through to
        // the last default, English.
        decoder.isModelMultilingual = false;
        const auto options = plain({.sampleLength = 5});
        const auto inputs = prepared(decoder, options, false);
        const auto result = decode(decoder, *inputs, options);
        EXPECT_EQ(result.tokens.front(), 11);
        EXPECT_EQ(result.language, "en");
        EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    }
}

TEST(TextDecoderLoopTest, SilenceThresholdGivesNoFallbackWithReasonSilence)
{
    ScriptedTextDecoder decoder;
    // The no-speech value of these runs is 0, as the first loop test shows, so a threshold of -0.1
    // is exceeded without scripting any silence.
    const auto options = plain({.sampleLength = 6, .noSpeechThreshold = -0.1f});
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options);
    ASSERT_TRUE(result.fallback);
    // The fallback object is present but its flag is false: it gives a reason and asks for no
    // retry. Code that only tests whether a fallback exists would repeat a silent window.
    EXPECT_EQ(*result.fallback, (DecodingFallback{false, "silence"}));
}

TEST(TextDecoderLoopTest, FailuresAreReported)
{
    ScriptedTextDecoder decoder;
    const auto options = plain();
    const auto inputs = prepared(decoder, options, true);
    // Set after the record has been prefilled, so the failure comes from a decoding step and not
    // from the preparation.
    decoder.answersNothing = true;
    try {
        (void)decode(decoder, *inputs, options);
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::decodingLogitsFailed);
        EXPECT_EQ(error.message(), "Unable to decode logits");
    }
    decoder.tokenizer.reset();
    EXPECT_THROW((void)decode(decoder, *inputs, options), WhisperError);
}

// Progress callbacks run on the reporter's worker; these tests let each step
// wait until the previous step's report has been seen.
class ProgressRecorder {
public:
    // The answer decides what each report returns to the decoder: false asks for an early stop,
    // and an empty optional expresses no wish.
    explicit ProgressRecorder(std::function<std::optional<bool>(const TranscriptionProgress&)> answer) : answer_(std::move(answer)) {}

    // The returned callback points back at this recorder, so the recorder must outlive every
    // report that a decode can still deliver.
    TranscriptionCallback callback()
    {
        return [this](const TranscriptionProgress& progress) {
            // The report is counted and announced before the answer is returned. A step woken by
            // waitFor may therefore start before a false has taken effect, so tests cannot expect
            // an exact step at which the window stops.
            const auto answer = answer_(progress);
            std::lock_guard lock(mutex_);
            seen_.push_back(progress);
            changed_.notify_all();
            return answer;
        };
    }

    // Blocks until `count` reports were seen (at most a few seconds).
    void waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting, so reports that came earlier count too. A
        // timeout gives no error; it only keeps a missing report from hanging the run, and the
        // test's own checks must notice it.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    }

    std::vector<TranscriptionProgress> seen()
    {
        // Copies the list under the lock, so the caller can read it while the worker goes on
        // adding reports.
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::function<std::optional<bool>(const TranscriptionProgress&)> answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TranscriptionProgress> seen_;
};

TEST(TextDecoderProgressTest, FalseAfterThePromptStopsTheWindowEarly)
{
    ScriptedTextDecoder decoder;
    // The first report has 5 tokens, four of the prompt and one sample, and lets the window go on;
    // the second has 6 and asks it to stop.
    ProgressRecorder recorder([](const TranscriptionProgress& progress) { return progress.tokens.size() < 6; });
    // The first step, at index 3, waits for no report, the step at 4 for one, and so on. Without
    // this the scripted steps could all finish before the worker had answered.
    decoder.beforeStep = [&](std::int64_t index) { recorder.waitFor(static_cast<std::size_t>(index - 3)); };
    const auto options = plain({.sampleLength = 40});
    const auto inputs = prepared(decoder, options, true);
    const auto result = decode(decoder, *inputs, options, recorder.callback());
    // A full run would take 40 - 3 = 37 steps. The upper bound leaves room for the delay between
    // the answer and the stop.
    EXPECT_LT(decoder.steps.size(), 37u);
    EXPECT_GE(result.tokens.size(), 7u);
    EXPECT_EQ(result.tokens.back(), eot);
    EXPECT_EQ(decoder.earlyStopActor.count(), 0u);
}

TEST(TextDecoderProgressTest, FalseInsideThePromptIsIgnored)
{
    ScriptedTextDecoder decoder;
    // Reports with four tokens or fewer, which come from steps inside the prompt, are answered
    // with false; those after it get true.
    ProgressRecorder recorder([](const TranscriptionProgress& progress) { return progress.tokens.size() > 4; });
    decoder.beforeStep = [&](std::int64_t index) { recorder.waitFor(static_cast<std::size_t>(index)); };
    const auto options = plain({.sampleLength = 8});
    const auto inputs = prepared(decoder, options, false);
    (void)decode(decoder, *inputs, options, recorder.callback());
    // All eight steps ran, so the early refusals were not remembered and applied once sampling
    // began.
    EXPECT_EQ(decoder.steps.size(), 8u);
}

TEST(TextDecoderProgressTest, ReportsCarryTheStepsTextTokensAndCounters)
{
    ScriptedTextDecoder decoder;
    ProgressRecorder recorder([](const TranscriptionProgress&) { return std::nullopt; });
    decoder.beforeStep = [&](std::int64_t index) { recorder.waitFor(static_cast<std::size_t>(index - 3)); };
    const auto options = plain({.sampleLength = 6, .skipSpecialTokens = true});
    const auto inputs = prepared(decoder, options, true);
    (void)decode(decoder, *inputs, options, recorder.callback());
    const auto seen = recorder.seen();
    // Steps 3, 4 and 5 give one report each. No step waits for the last one, so decodeText must
    // have delivered it before returning.
    ASSERT_EQ(seen.size(), 3u);
    const auto& last = seen.back();
    EXPECT_EQ(last.text, " c c c");
    // Skipping special tokens affects only the text; the token list still holds the whole prompt,
    // and the average is taken over all 7 tokens.
    EXPECT_EQ(last.tokens, (std::vector<std::int64_t>{11, 12, 16, 19, 3, 3, 3}));
    EXPECT_EQ(last.windowId, 0);
    EXPECT_FALSE(last.temperature);
    EXPECT_NEAR(*last.avgLogprob, 3 * -0.01f / 7, 1e-4);
    EXPECT_EQ(*last.compressionRatio, compressionRatio(last.tokens));
    EXPECT_EQ(last.timings.totalKVUpdateRuns, 3);
    // The cache update of a step comes before its report and the loop count after it, so a report
    // shows one loop fewer than updates.
    EXPECT_EQ(last.timings.totalDecodingLoops, 2); // this step's loop is counted after the report
}

TEST(TextDecoderProgressTest, ACallbackThatThrowsIsLoggedAndLeavesNoFlagBehind)
{
    testing::LogCapture log(kestrow::Logging::LogLevel::error);
    ScriptedTextDecoder decoder;
    const auto options = plain({.sampleLength = 8});
    for (int window = 0; window < 3; ++window) {
        const auto inputs = prepared(decoder, options, true);
        // The return type is written out because a lambda that only throws would be deduced to
        // return void and would not fit the callback.
        const auto result = decode(decoder, *inputs, options,
                                   [](const TranscriptionProgress&) -> std::optional<bool> { throw std::runtime_error("boom"); });
        // The exception stays with the reporting side: decoding continues and the window is closed
        // as usual.
        EXPECT_EQ(result.tokens.back(), eot);
    }
    // Stop requests from callbacks that answer false at the very last step.
    for (int window = 0; window < 3; ++window) {
        const auto inputs = prepared(decoder, options, true);
        (void)decode(decoder, *inputs, options, [](const TranscriptionProgress&) { return false; });
    }
    // The decoder is shared by all six windows, so a stop flag left by any of them, even one set
    // as its window was ending, would still be counted here.
    EXPECT_EQ(decoder.earlyStopActor.count(), 0u);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Progress callback failed: boom");
}

TEST(TextDecoderDebugTest, TheDumpReadsTheAlignmentRowsOfTheEncodersWindow)
{
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    ScriptedTextDecoder decoder;
    const auto inputs = decoder.prepareDecoderInputs({11});
    for (std::int64_t row = 0; row < decoder.sequenceLength; ++row) {
        // Each row gets a value that names it, so a printed 6.500000 can only have come from row
        // 6.
        inputs->alignmentWeights.setValue(std::vector<std::int64_t>{row, 0}, 0.5 + static_cast<double>(row));
    }
    decoder.debugCaches(*inputs, 0, 3);
    const auto lines = log.messages();
    // Three heading lines are followed by one line for each position from 0 to 6.
    ASSERT_EQ(lines.size(), 3u + 7u);
    EXPECT_EQ(lines[0], "--------------- DECODER INPUTS DEBUG ---------------");
    EXPECT_EQ(lines[1], "Cache Length:  0 Input Token:    0");
    EXPECT_EQ(lines[2], "Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    // The record is fresh, so position 0 is the one to be written next and the only one open in
    // the decoder mask; the caches still read 0.
    EXPECT_EQ(lines[3], " 0.000000 |  0.000000 |  0.500000 |           1 |            0 | 0");
    EXPECT_EQ(lines[9], " 0.000000 |  0.000000 |  6.500000 |           0 |       -10000 | 6");
}

} // namespace
} // namespace vocalith
