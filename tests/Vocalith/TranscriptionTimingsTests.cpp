/*
 * Checks the timing record by itself and the text report that a result builds from it. One sample
 * record feeds the rate, coding and report tests, so its numbers are tied to the expected strings:
 * changing a value there means recomputing the report lines that use it. The report also draws on
 * the result's segments, for the token total. The last test alters the sample to show which
 * duration the percentages are taken against.
 */
#include "Vocalith/TranscriptionResultCoding.hpp"
#include "Vocalith/TranscriptionTimings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "Vocalith/TranscriptionResult.hpp"

namespace vocalith {
namespace {

using nlohmann::json;
using testing::LogCapture;

// The pipeline takes 5 s for 60 s of audio and the decoding loop takes 4 s, so shares in the
// report are parts of 5000 ms. Fields not set here keep their defaults.
TranscriptionTimings sampleTimings()
{
    TranscriptionTimings t;
    t.pipelineStart = 100.0;
    t.firstTokenTime = 100.75;
    t.inputAudioSeconds = 60.0;
    t.modelLoading = 1.234;
    t.encoderLoadTime = 0.5;
    t.decoderLoadTime = 0.625;
    t.tokenizerLoadTime = 0.125;
    t.audioLoading = 0.5;
    t.audioProcessing = 0.25;
    t.logmels = 0.1;
    t.encoding = 1.0;
    t.prefill = 0.02;
    t.decodingInit = 0.01;
    t.decodingLoop = 4.0;
    t.decodingPredictions = 2.0;
    t.decodingFiltering = 0.1;
    t.decodingSampling = 0.2;
    t.decodingWindowing = 0.4;
    t.decodingKvCaching = 0.05;
    t.decodingWordTimestamps = 0.3;
    t.decodingNonPrediction = 0.5;
    t.totalAudioProcessingRuns = 2;
    t.totalLogmelRuns = 2;
    t.totalEncodingRuns = 2;
    t.totalDecodingLoops = 100;
    t.totalKVUpdateRuns = 100;
    t.totalTimestampAlignmentRuns = 2;
    t.totalDecodingFallbacks = 3;
    t.totalDecodingWindows = 2;
    t.fullPipeline = 5.0;
    return t;
}

TEST(TranscriptionTimingsTest, NewRecordAndDerivedRates)
{
    TranscriptionTimings t;
    EXPECT_EQ(t.pipelineStart, std::numeric_limits<double>::max());
    EXPECT_EQ(t.firstTokenTime, 1.7976931348623157e308);
    EXPECT_EQ(t.inputAudioSeconds, 0.001);
    EXPECT_EQ(t.fullPipeline, 0);

    t.fullPipeline = 2.5;
    // The default audio length is 0.001 s and not zero, which keeps this division finite: 2.5 /
    // 0.001 = 2500.
    EXPECT_DOUBLE_EQ(t.realTimeFactor(), 2500.0);
    t.fullPipeline = 0;
    t.totalDecodingLoops = 10;
    // Rates are plain floating-point divisions with no guard for a zero duration: 10 / 0 gives
    // positive infinity and 0 / 0 gives NaN, so callers must be ready for both.
    EXPECT_TRUE(std::isinf(t.tokensPerSecond()) && t.tokensPerSecond() > 0);
    t.totalDecodingLoops = 0;
    EXPECT_TRUE(std::isnan(t.tokensPerSecond()));

    const auto s = sampleTimings();
    // 100 decoding loops over 5 s of pipeline give 20, and 60 s of audio over the same 5 s give
    // 12.
    EXPECT_DOUBLE_EQ(s.tokensPerSecond(), 20.0);
    EXPECT_DOUBLE_EQ(s.speedFactor(), 12.0);
}

TEST(TranscriptionTimingsTest, CodedFormRoundTripsAllThirtyFourValues)
{
    const auto original = sampleTimings();
    const json coded = original;
    EXPECT_EQ(coded.size(), 34u);
    EXPECT_EQ(coded.at("decodingWordTimestamps"), 0.3);
    const auto decoded = json::parse(coded.dump()).get<TranscriptionTimings>();
    EXPECT_EQ(json(decoded), coded);
    EXPECT_EQ(decoded.pipelineStart, 100.0);
    // The default start is the largest finite double, so it has to be printed with enough digits
    // to parse back to the same value without overflowing to infinity.
    EXPECT_EQ(json::parse(json(TranscriptionTimings{}).dump()).get<TranscriptionTimings>().pipelineStart,
              std::numeric_limits<double>::max());

    // Every one of the coded keys is required: dropping any single one must throw, with no
    // fallback to the default record.
    for (const auto& [key, value] : coded.items()) {
        SCOPED_TRACE(key);
        auto incomplete = coded;
        incomplete.erase(key);
        EXPECT_THROW(incomplete.get<TranscriptionTimings>(), json::out_of_range);
    }
}

// The layout is compared character by character, padding included. The segments hold 4 and 3
// tokens, which is where the total of 7 comes from, whereas the tokens per second use the 100
// decoding loops.
TEST(TranscriptionTimingsTest, ReportFollowsTheFixedLayout)
{
    TranscriptionSegment first;
    first.tokens = {1, 2, 3, 4};
    TranscriptionSegment second;
    second.tokens = {5, 6, 7};
    const TranscriptionResult result("text", {first, second}, "en", sampleTimings());

    // A stage line shows milliseconds, runs, milliseconds per run and the share of 5000 ms:
    // Encoding is 1000 ms over 2 runs, so 500 each and 20%. Windowing is printed without the word
    // timestamps, 0.4 - 0.3 = 0.1 s. The average per window is 4.0 / 2 = 2.00 s, the first token
    // comes at 100.75 - 100 = 0.75 s, and the real time factor is 5 / 60 = 0.083. The exact ties
    // 0.625 and 0.125 print as 0.62 and 0.12.
    const std::string expected =
        "---- Transcription Timings ----\n"
        "Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 10.00%\n"
        "Audio Processing:      250.00 ms /      2 runs (  125.00 ms/run)  5.00%\n"
        "Mels:                  100.00 ms /      2 runs (   50.00 ms/run)  2.00%\n"
        "Encoding:             1000.00 ms /      2 runs (  500.00 ms/run) 20.00%\n"
        "Matrices Init:          10.00 ms /      1 runs (   10.00 ms/run)  0.20%\n"
        "Prefill:                20.00 ms /      1 runs (   20.00 ms/run)  0.40%\n"
        "Decoding:             2000.00 ms /    100 runs (   20.00 ms/run) 40.00%\n"
        "Non-inference:         500.00 ms /    100 runs (    5.00 ms/run) 10.00%\n"
        "- Logit Filtering:     100.00 ms /    100 runs (    1.00 ms/run)  2.00%\n"
        "- Sampling:            200.00 ms /    100 runs (    2.00 ms/run)  4.00%\n"
        "- Kv Caching:           50.00 ms /    100 runs (    0.50 ms/run)  1.00%\n"
        "- Word Timestamps:     300.00 ms /      2 runs (  150.00 ms/run)  6.00%\n"
        "- Windowing:           100.00 ms /      2 runs (   50.00 ms/run)  2.00%\n"
        "Fallbacks:               0.00 ms /      3 runs (    0.00 ms/run)  0.00%\n"
        "Decoding Full Loop:   4000.00 ms /    100 runs (   40.00 ms/run) 80.00%\n"
        "-------------------------------\n"
        "Model Load Time:               1.23 seconds\n"
        "- Prewarm:                     0.00 seconds\n"
        "- Encoder:                     0.50 seconds\n"
        "- Decoder:                     0.62 seconds\n"
        "- Tokenizer:                   0.12 seconds\n"
        "Inference Duration (Global):   5.00 seconds\n"
        "- Decoding Loop (Avg/window):  2.00 seconds\n"
        "- Audio Windows:               2.00\n"
        "Time to first token:           0.75 seconds\n"
        "Total Tokens:                  7\n"
        "Tokens per Second:             20.00 tok/s\n"
        "Real Time Factor:              0.083\n"
        "Speed Factor:                  12.000\n"
        "Fallbacks:                     3.0";
    EXPECT_EQ(result.timingReport(), expected);

    {
        LogCapture log(kestrow::Logging::LogLevel::info);
        result.logTimings();
        // The whole report arrives as one message with embedded newlines, not as one message per
        // line.
        EXPECT_EQ(log.messages(), std::vector<std::string>{expected});
    }
    {
        LogCapture log(kestrow::Logging::LogLevel::error);
        result.logTimings();
        EXPECT_TRUE(log.messages().empty());
    }
}

// The base for the percentages is whichever is larger, decodingLoop or fullPipeline. With a 5 s
// loop and a 4 s pipeline, 500 ms is 10%; measured against the pipeline it would be 12.5%.
TEST(TranscriptionTimingsTest, ReportTakesSharesAgainstTheLongerOfLoopAndPipeline)
{
    auto timings = sampleTimings();
    timings.decodingLoop = 5.0;
    timings.fullPipeline = 4.0;
    timings.audioLoading = 0.5;  // 500 of 5000 ms
    const TranscriptionResult longerLoop("", {}, "en", timings);
    EXPECT_NE(longerLoop.timingReport().find("Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 10.00%"),
              std::string::npos);
    // Tokens are counted from the segments, so a result without any reports 0 although the record
    // still holds 100 decoding loops.
    EXPECT_NE(longerLoop.timingReport().find("Total Tokens:                  0"), std::string::npos);

    // Now the 4 s pipeline is the longer one, so 500 ms becomes 12.5% and 250 ms becomes 6.25%.
    timings.decodingLoop = 3.0;
    // The share does not depend on the run count, so it is still printed; only the division per
    // run needs the zero case.
    timings.totalAudioProcessingRuns = 0;  // a stage that never ran shows 0 ms per run
    const TranscriptionResult longerPipeline("", {}, "en", timings);
    EXPECT_NE(longerPipeline.timingReport().find("Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 12.50%"),
              std::string::npos);
    EXPECT_NE(longerPipeline.timingReport().find("Audio Processing:      250.00 ms /      0 runs (    0.00 ms/run)  6.25%"),
              std::string::npos);
}

} // namespace
} // namespace vocalith
