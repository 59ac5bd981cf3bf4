// The engine's batched and voice-activity routes over scripted stages: inputs
// transcribed on worker threads, outcomes in input order, chunk results moved
// onto the whole recording.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedStages.hpp"
#include "Vocalith/Vocalith.hpp"
#include "Vocalith/WhisperError.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using testing::AnsweringTextDecoder;
using testing::ScriptedEngine;
using testing::windowResult;

constexpr std::int64_t eot = 10;
constexpr std::int64_t t0 = 20;

// A sine at 16,000 samples per second, so tone(2.0) holds 32,000 samples and the engine reports
// 2.0 input seconds. The tests use that length to tell which input an outcome belongs to.
std::vector<float> tone(double seconds, float amplitude = 0.3f)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = amplitude * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    return audio;
}

// An exception_ptr cannot be looked into directly, so it is rethrown and caught. An outcome that
// holds results makes std::get throw std::bad_variant_access, and an error of another type passes
// through; either way the calling test fails.
std::string messageOf(const TranscriptionOutcome& outcome)
{
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const WhisperError& error) {
        return error.message();
    }
}

TEST(VocalithBatchTest, OutcomesComeBackInInputOrderWithFailuresInPlace)
{
    ScriptedEngine scripted;
    std::vector<std::vector<float>> arrays;
    std::vector<std::optional<DecodingOptions>> options;
    for (int i = 0; i < 5; ++i) {
        // Lengths of 2, 3, 4, 5 and 6 seconds: an outcome in the wrong place would show the wrong
        // duration below.
        arrays.push_back(tone(2.0 + i));
        options.emplace_back(DecodingOptions({.concurrentWorkerCount = 2}));
    }
    options[2] = DecodingOptions({.temperatureFallbackCount = -1}); // no temperature to try
    // An input without options of its own must still be transcribed.
    options[4] = std::nullopt;
    std::mutex mutex;
    std::set<std::int64_t> windowIds;
    const auto outcomes = scripted.engine->transcribeWithOptions(arrays, options, std::nullopt, [&](const TranscriptionProgress& progress) {
        // Progress can be reported from several worker threads at once, and std::set does not
        // allow concurrent inserts.
        std::lock_guard guard(mutex);
        windowIds.insert(progress.windowId);
        return std::optional<bool>();
    });

    ASSERT_EQ(outcomes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            EXPECT_EQ(messageOf(outcomes[2]), "Decoding failed");
            continue;
        }
        const auto& results = std::get<std::vector<std::shared_ptr<TranscriptionResult>>>(outcomes[static_cast<std::size_t>(i)]);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_DOUBLE_EQ(results[0]->timings().inputAudioSeconds, 2.0 + i);
    }
    // The window id reported for each input is its index in the list. Input 2 fails without
    // reporting progress, so its id is absent.
    EXPECT_EQ(windowIds, (std::set<std::int64_t>{0, 1, 3, 4}));
    EXPECT_EQ(scripted.engine->modelState(), kestrow::ModelState::loaded);

    // The mapping keeps positions: the failure becomes an empty optional at index 2 and the
    // results after it do not move up.
    const auto mapped = Vocalith::toOptionalArrays(outcomes);
    EXPECT_FALSE(mapped[2].has_value());
    EXPECT_TRUE(mapped[3].has_value());
}

// More inputs than workers: every input ends, in input order, and no more
// than the worker count are ever inside a transcription at once.
TEST(VocalithBatchTest, NoMoreInputsRunAtOnceThanTheWorkerCount)
{
    for (const std::int64_t workers : {1, 3}) {
        ScriptedEngine scripted;
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        scripted.decoder->answer = [&](const testing::WindowCall&) {
            // fetch_add returns the count before the addition, so adding one includes this call
            // itself.
            const int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            // Raises peak to the highest count seen. When the exchange fails, seen is reloaded:
            // with now = 2 and another thread having just stored 3, seen becomes 3 and the loop
            // ends without lowering the peak.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            // Long enough for the other workers to come in meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            running.fetch_sub(1);
            return windowResult({t0, 2, 25, eot});
        };
        std::vector<std::vector<float>> arrays;
        // The lengths run from 2.0 to 5.5 seconds, each well within one 30-second window, which is
        // why eight inputs give exactly eight decoder calls below.
        for (int i = 0; i < 8; ++i) arrays.push_back(tone(2.0 + 0.5 * i));
        const std::vector<std::optional<DecodingOptions>> options(arrays.size(), DecodingOptions({.concurrentWorkerCount = workers}));
        const auto outcomes = scripted.engine->transcribeWithOptions(arrays, options);

        ASSERT_EQ(outcomes.size(), arrays.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const auto& results = std::get<std::vector<std::shared_ptr<TranscriptionResult>>>(outcomes[i]);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_DOUBLE_EQ(results[0]->timings().inputAudioSeconds, 2.0 + 0.5 * static_cast<double>(i)) << i;
        }
        // An upper bound: how many calls really overlap depends on how the threads are scheduled.
        EXPECT_LE(peak.load(), workers);
        EXPECT_EQ(scripted.decoder->calls.load(), 8);
    }
}

TEST(VocalithBatchTest, UnbalancedListsGiveOneFailure)
{
    ScriptedEngine scripted;
    const std::vector<std::vector<float>> arrays{tone(2.0), tone(2.0), tone(2.0)};
    // Three arrays against two options. A mismatch is answered with one failure for the whole
    // call, not with one per array, since the lists cannot be paired.
    auto outcomes = scripted.engine->transcribeWithOptions(arrays, {DecodingOptions(), DecodingOptions()});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(messageOf(outcomes[0]), "The number of audio arrays and decoding options must be balanced.");
    // The options are balanced here, so the call gets as far as comparing the seek offsets.
    outcomes = scripted.engine->transcribeWithOptions(arrays, {std::nullopt, std::nullopt, std::nullopt}, std::vector<std::int64_t>{0});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(messageOf(outcomes[0]), "The number of audio arrays and seek offset indexes must be balanced.");
    // Two empty lists do balance, so the outcome list is empty and holds no failure.
    EXPECT_TRUE(scripted.engine->transcribeWithOptions({}, {}).empty());
}

TEST(VocalithBatchTest, SeekOffsetsMoveTheSegmentsTheEngineIsTold)
{
    ScriptedEngine scripted;
    std::mutex mutex;
    // The two inputs may finish in either order, so the seeks are compared without regard to
    // order, while a duplicate would still show.
    std::multiset<std::int64_t> seeks;
    scripted.engine->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard guard(mutex);
        for (const auto& segment : segments) seeks.insert(segment.seek);
    };
    // Both inputs start at their own sample 0, so the segments are reported with exactly the
    // offsets 100 and 5000.
    const auto outcomes =
        scripted.engine->transcribeWithOptions({tone(2.0), tone(2.0)}, {std::nullopt, std::nullopt}, std::vector<std::int64_t>{100, 5000});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(seeks, (std::multiset<std::int64_t>{100, 5000}));
}

TEST(VocalithBatchTest, VoiceActivityRouteRebasesChunkResults)
{
    ScriptedEngine scripted;
    // Speech, 10 s of silence from 25 s, speech again: the first cut falls in the silence.
    std::vector<float> audio = tone(70.0);
    // Sets samples 400,000 up to 560,000 to zero, the stretch from 25 to 35 seconds.
    std::fill(audio.begin() + 25 * 16000, audio.begin() + 35 * 16000, 0.0f);
    std::vector<std::int64_t> seeks;
    std::mutex mutex;
    scripted.engine->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard guard(mutex);
        for (const auto& segment : segments) seeks.push_back(segment.seek);
    };
    // On this route the callback passed with the call stays silent, while the engine's own
    // segmentDiscoveryCallback still hears of each segment.
    bool segmentCallbackCalled = false;
    const auto results = scripted.engine->transcribe(audio, DecodingOptions({.chunkingStrategy = ChunkingStrategy::vad}), {},
                                                     [&](const std::vector<TranscriptionSegment>&) { segmentCallbackCalled = true; });

    // A chunk is no longer than a 30-second window, so 70 seconds need at least three.
    ASSERT_GE(results.size(), 3u);
    EXPECT_FALSE(segmentCallbackCalled);
    EXPECT_EQ(seeks.size(), results.size());
    // Starts below zero so that a first chunk at 0 seconds passes the strictly rising check.
    float previous = -1.0f;
    for (const auto& result : results) {
        ASSERT_TRUE(result->seekTime().has_value());
        const float seekTime = *result->seekTime();
        EXPECT_GT(seekTime, previous);
        ASSERT_FALSE(result->segments().empty());
        const auto segment = result->segments()[0];
        EXPECT_FLOAT_EQ(segment.start, seekTime);
        EXPECT_FLOAT_EQ(segment.end, seekTime + 0.1f);
        // seek counts samples and seekTime seconds: a chunk at 27.5 s has seek 440,000. The margin
        // of one sample allows for float rounding.
        EXPECT_NEAR(static_cast<double>(segment.seek), seekTime * 16000.0, 1.0);
        previous = seekTime;
    }
    // The first chunk ends inside the silence.
    EXPECT_GT(*results[1]->seekTime(), 25.0f);
    // The second chunk starts where the first was cut. The silence lasts until 35 seconds, but the
    // first window ends at 30, which bounds the cut from above.
    EXPECT_LT(*results[1]->seekTime(), 30.0f);
}

TEST(VocalithBatchTest, ArrayOfExactlyOneWindowTakesTheDirectRoute)
{
    ScriptedEngine scripted;
    // 30 seconds are 480,000 samples, one full window, so there is nothing to split although the
    // options ask for voice-activity chunking. The absent seek time shows that no chunk was moved.
    const auto results = scripted.engine->transcribe(tone(30.0), DecodingOptions({.chunkingStrategy = ChunkingStrategy::vad}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->seekTime(), std::nullopt);
}

} // namespace
} // namespace vocalith
