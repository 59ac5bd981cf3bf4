/*
 * Holds a finished transcription, renders it as log text and converts it to and from JSON.
 * Segments sit behind a lock, so methods that walk them either work inside withLock or take a copy
 * first. The timing report is built as one string from a snapshot of the timings plus a token
 * count taken from the segments, and logging only forwards it. Two JSON forms exist, one for the
 * class and one for the plain struct. They share the segment decoder but differ in how an absent
 * seek time is written and read.
 */
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "Platform/Foundation/CFormat.hpp"
#include "KestrowCore/Logging.hpp"
#include "Vocalith/Coding.hpp"

namespace vocalith {

using nlohmann::json;

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(timings),
      seekTime_(seekTime)
{
}

// Reads the source through its accessors, one field after another, instead of copying the members
// directly. The reads are separate steps, so the copy is one consistent state only while nobody
// changes the source.
TranscriptionResult::TranscriptionResult(const TranscriptionResult& other)
    : text_(other.text()),
      segments_(other.segments()),
      language_(other.language()),
      timings_(other.timings()),
      seekTime_(other.seekTime())
{
}

// Flattens the words in segment order. Segments without word timings are skipped, so the answer is
// empty when no segment has any.
std::vector<WordTiming> TranscriptionResult::allWords() const
{
    std::vector<WordTiming> words;
    // Copying inside the lock leaves the caller with words that later changes to the segments
    // cannot touch.
    segments_.withLock([&](const std::vector<TranscriptionSegment>& segments) {
        for (const auto& segment : segments) {
            if (segment.words) {
                words.insert(words.end(), segment.words->begin(), segment.words->end());
            }
        }
    });
    return words;
}

namespace {

// The pattern must consume exactly one double. It arrives as a variable, which the compiler cannot
// check, hence the warning switched off around the call.
std::string format(const char* pattern, double value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return platform::formatC(pattern, value);
#pragma GCC diagnostic pop
}

// The shortest text that reads back as the same double, with a fractional
// part for whole numbers: 3 is "3.0".
std::string shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    std::string text(buffer, result.ptr);
    // An exponent already marks a floating-point value, and the "n" catches "inf" and "nan". So 0
    // becomes "0.0", while 1e+20 and nan stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Fills up with blanks on the right. A label at or over the width comes back whole, never cut, and
// its value then follows without a gap.
std::string padded(std::string_view label, std::size_t width)
{
    std::string text(label);
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

} // namespace

void TranscriptionResult::logSegments() const
{
    // Works on a copy, so the lock is not held while the lines are written.
    const auto segments = this->segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        kestrow::Logging::debug("[Segment " + std::to_string(i) + "] [" + format("%.2f", segment.start) + " --> "
                                + format("%.2f", segment.end) + "] " + segment.text);
    }
}

std::string TranscriptionResult::timingReport() const
{
    const auto t = timings();
    std::size_t totalTokens = 0;
    segments_.withLock([&](const std::vector<TranscriptionSegment>& segments) {
        for (const auto& segment : segments) {
            totalTokens += segment.tokens.size();
        }
    });

    // The larger of the two durations serves as the whole for the percentages. It is scaled to
    // milliseconds, whereas the stage durations below are passed on in seconds, so keep both units
    // when changing either.
    const double reference = (t.decodingLoop > t.fullPipeline ? t.decodingLoop : t.fullPipeline) * 1000.0;
    // These quotients are floating point: a zero divisor does not throw but gives inf or nan,
    // which then shows up in the report.
    const double averageLoop = t.decodingLoop / t.totalAudioProcessingRuns;
    const double timeToFirstToken = t.firstTokenTime - t.pipelineStart;
    const double tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
    // Processing time per second of audio: 30 s of audio handled in 6 s gives 0.2, and the speed
    // factor is its inverse, 5.
    const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
    const double speedFactor = 1.0 / realTimeFactor;

    std::string report = "---- Transcription Timings ----";
    // Each line brings its own leading newline, so the report ends without one. The label width of
    // 21 keeps the stage columns aligned.
    const auto stage = [&](std::string_view label, double duration, double runs) {
        report += '\n' + padded(label, 21) + kestrow::Logging::formatTimeWithPercentage(duration, runs, reference);
    };
    stage("Audio Load:", t.audioLoading, 1);
    stage("Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns);
    stage("Mels:", t.logmels, t.totalLogmelRuns);
    stage("Encoding:", t.encoding, t.totalEncodingRuns);
    stage("Matrices Init:", t.decodingInit, 1);
    stage("Prefill:", t.prefill, 1);
    stage("Decoding:", t.decodingPredictions, t.totalDecodingLoops);
    stage("Non-inference:", t.decodingNonPrediction, t.totalDecodingLoops);
    stage("- Logit Filtering:", t.decodingFiltering, t.totalDecodingLoops);
    stage("- Sampling:", t.decodingSampling, t.totalDecodingLoops);
    stage("- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns);
    stage("- Word Timestamps:", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
    // Word timestamps have their own line above, so their share is taken out here: 0.5 s of
    // windowing with 0.2 s of word timing shows as 0.3 s.
    stage("- Windowing:", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows);
    stage("Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks);
    stage("Decoding Full Loop:", t.decodingLoop, t.totalDecodingLoops);

    report += '\n' + std::string(31, '-');
    // Same scheme as the stages, but with a width of 31 to fit the longer labels, matching the
    // dashed rule.
    const auto figure = [&](std::string_view label, const std::string& value) {
        report += '\n' + padded(label, 31) + value;
    };
    figure("Model Load Time:", format("%.2f", t.modelLoading) + " seconds");
    figure("- Prewarm:", format("%.2f", t.prewarmLoadTime) + " seconds");
    figure("- Encoder:", format("%.2f", t.encoderLoadTime) + " seconds");
    figure("- Decoder:", format("%.2f", t.decoderLoadTime) + " seconds");
    figure("- Tokenizer:", format("%.2f", t.tokenizerLoadTime) + " seconds");
    figure("Inference Duration (Global):", format("%.2f", t.fullPipeline) + " seconds");
    figure("- Decoding Loop (Avg/window):", format("%.2f", averageLoop) + " seconds");
    figure("- Audio Windows:", format("%.2f", t.totalAudioProcessingRuns));
    figure("Time to first token:", format("%.2f", timeToFirstToken) + " seconds");
    figure("Total Tokens:", std::to_string(totalTokens));
    figure("Tokens per Second:", format("%.2f", tokensPerSecond) + " tok/s");
    figure("Real Time Factor:", format("%.3f", realTimeFactor));
    figure("Speed Factor:", format("%.3f", speedFactor));
    // Unlike the window count, which prints as "2.00", two fallbacks print as "2.0".
    figure("Fallbacks:", shortestDecimal(t.totalDecodingFallbacks));
    return report;
}

// The whole report goes out as a single multi-line message at info level, while segments are
// logged at debug level.
void TranscriptionResult::logTimings() const { kestrow::Logging::info(timingReport()); }

void to_json(json& j, const TranscriptionResult& result)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    json out = json::object();
    out["text"] = result.text();
    out["segments"] = result.segments();
    out["language"] = result.language();
    out["timings"] = result.timings();
    // Read once, so that the test and the value used come from the same read.
    const auto seekTime = result.seekTime();
    // The key is written even without a seek time, as null, because the reader of this form looks
    // it up as required.
    out["seekTime"] = seekTime ? coding::encodeFloat(*seekTime) : json(nullptr);
    j = std::move(out);
}

namespace {

std::vector<TranscriptionSegment> decodeSegments(const json& value)
{
    // Tested explicitly because iterating a JSON value does not demand an array: an object would
    // yield its values and null would pass as an empty list.
    if (!value.is_array()) {
        coding::typeMismatch(value, std::string("Expected to decode an array but found ") + value.type_name());
    }
    std::vector<TranscriptionSegment> segments;
    segments.reserve(value.size());
    for (const auto& element : value) {
        // An element that fails to decode throws out of the loop, so no partial list is returned.
        segments.push_back(element.get<TranscriptionSegment>());
    }
    return segments;
}

} // namespace

void to_json(json& j, const TranscriptionResultStruct& result)
{
    // Built aside, so that a value without JSON form leaves j untouched.
    json out = json::object();
    out["text"] = result.text;
    out["segments"] = result.segments;
    out["language"] = result.language;
    out["timings"] = result.timings;
    // Here an absent seek time leaves the key out altogether, unlike the class form, which writes
    // null.
    if (result.seekTime) {
        out["seekTime"] = coding::encodeFloat(*result.seekTime);
    }
    j = std::move(out);
}

void from_json(const json& j, TranscriptionResultStruct& result)
{
    // Decoded into a local and moved over at the end, so an exception on the way leaves the
    // caller's result unchanged.
    TranscriptionResultStruct decoded;
    decoded.text = coding::decodeString(coding::required(j, "text"));
    decoded.segments = decodeSegments(coding::required(j, "segments"));
    decoded.language = coding::decodeString(coding::required(j, "language"));
    decoded.timings = coding::required(j, "timings").get<TranscriptionTimings>();
    // With no value found, the seek time keeps its default, which matches the key being left out
    // on writing.
    if (const auto* seekTime = coding::optional(j, "seekTime")) {
        decoded.seekTime = coding::decodeFloat(*seekTime);
    }
    result = std::move(decoded);
}

} // namespace vocalith

// Returns the object instead of filling a reference, the form the JSON library offers for types
// that are not default-constructed first. All parts are decoded before the constructor runs.
vocalith::TranscriptionResult nlohmann::adl_serializer<vocalith::TranscriptionResult>::from_json(const json& j)
{
    using namespace vocalith;
    auto text = coding::decodeString(coding::required(j, "text"));
    auto segments = decodeSegments(coding::required(j, "segments"));
    auto language = coding::decodeString(coding::required(j, "language"));
    auto timings = coding::required(j, "timings").get<TranscriptionTimings>();
    const auto& seekValue = coding::required(j, "seekTime");
    std::optional<float> seekTime;
    if (!seekValue.is_null()) {
        seekTime = coding::decodeFloat(seekValue);
    }
    return TranscriptionResult(std::move(text), std::move(segments), std::move(language), timings, seekTime);
}
