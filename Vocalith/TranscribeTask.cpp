/*
 * Turns an array of audio samples into a transcription by walking each clip window by window. A
 * window is padded, turned into mel features, encoded, decoded with retries at rising
 * temperatures, and split into segments that also decide where the next window starts. `Run` holds
 * the state of one call and writes timings and progress straight into the task. The decoder inputs
 * are shared by all windows and attempts, so they are reset after each window and each rejected
 * attempt. A requested stop leaves as an exception from the checks between stages or from the
 * stages themselves.
 */
#include "Vocalith/TranscribeTask.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/DecodingSupport.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using kestrow::Logging;
using namespace DecodingSupport;

namespace {

// Samples per second; 480000 samples are therefore 30 seconds.
constexpr std::int64_t sampleRate = 16000;

double seconds(std::int64_t samples) { return static_cast<double>(samples) / static_cast<double>(sampleRate); }

// Seconds to samples, truncated; out-of-range and NaN values are held inside
// [0, maxSamples] so that no option can push a position out of the audio.
std::int64_t samplesOf(float secondsValue, std::int64_t maxSamples)
{
    // 1.5 seconds gives 24000. NaN and both limits are tested before the cast, because converting
    // a float outside the integer's range is undefined.
    const float samples = secondsValue * static_cast<float>(sampleRate);
    if (std::isnan(samples) || samples <= 0.0f) return 0;
    if (samples >= static_cast<float>(maxSamples)) return maxSamples;
    return static_cast<std::int64_t>(samples);
}

std::string dateDescription()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The reentrant call fills a local struct instead of shared static storage, and its UTC result
    // is what makes the literal +0000 in the format correct.
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// "Audio samples are nil", with the reason the audio processor's own check
// finds in the window's arguments, when it finds one.
WhisperError noWindow(std::int64_t seek, std::int64_t segmentSize, std::int64_t windowLength, std::size_t audioSamples)
{
    std::string message = "Audio samples are nil";
    if (const auto cause = AudioProcessing::windowFailure(static_cast<std::size_t>(segmentSize), 0, windowLength)) {
        message += ": " + *cause + " (" + std::to_string(segmentSize) + " samples from sample " + std::to_string(seek) + " of " +
                   std::to_string(audioSamples) + ", window of " + std::to_string(windowLength) + ")";
    }
    return WhisperError::transcriptionFailed(message);
}

// Ends a signpost interval on every way out of a scope.
class SignpostScope {
public:
    explicit SignpostScope(std::string_view name)
        : name_(name),
          interval_(Logging::beginSignpost(name, Logging::TranscribeTask::signposter()))
    {
    }
    ~SignpostScope() { Logging::endSignpost(name_, interval_, Logging::TranscribeTask::signposter()); }
    // A copy would end the same interval a second time in its destructor.
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    std::string_view name_;
    kestrow::SignpostIntervalState interval_;
};

} // namespace

// The state of one run: options, decoder inputs, what the windows gathered.
class TranscribeTask::Run {
public:
    // Keeps references to the task, the audio and the callback, so it must not outlive the call
    // that supplied them. It reads the task's tokenizer at once, which is why `run` checks for a
    // null one first.
    Run(TranscribeTask& task, const std::vector<float>& audio, const std::optional<DecodingOptions>& decodeOptions,
        const TranscriptionCallback& callback, std::stop_token stop)
        : task_(task),
          timings_(task.timings),
          audio_(audio),
          options_(decodeOptions.value_or(DecodingOptions())),
          callback_(callback),
          stop_(std::move(stop)),
          special_(task.tokenizer->specialTokens())
    {
        // Replaces the caller's setting: the log level alone decides whether segments and words
        // are logged.
        options_.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    }

    // Meant for one call per object: the gathered segments are moved into the result, and the
    // tokens and timings keep accumulating.
    std::shared_ptr<TranscriptionResult> operator()()
    {
        setUp();
        const auto loopStart = absoluteTimeNow();
        // Audio at the end of a clip that is no longer than this margin gets no window of its own;
        // a clip time of 1 second gives 16000 samples.
        const std::int64_t endMargin = samplesOf(options_.windowClipTime, std::numeric_limits<std::int32_t>::max());
        for (const auto& clip : clips_) {
            transcribeClip(clip, endMargin);
        }
        // Windows without segments and the end margin add no progress units, so the count is
        // brought to the total here.
        task_.progress->setCompletedUnitCount(task_.progress->totalUnitCount());
        timings_.decodingLoop = absoluteTimeNow() - loopStart;
        timings_.fullPipeline = absoluteTimeNow() - timings_.pipelineStart;
        return task_.finalizeTranscriptionResult(allTokens_, std::move(allSegments_), detectedLanguage_, timings_);
    }

private:
    using Clip = std::pair<std::int64_t, std::int64_t>;

    void setUp()
    {
        // An earlier start already present in the timings given to the task is kept, so the full
        // pipeline time is measured from there.
        timings_.pipelineStart = std::min(absoluteTimeNow(), timings_.pipelineStart);
        if (debugEnabled()) Logging::debug("Starting pipeline at: " + dateDescription());
        const double firstClip = options_.clipTimestamps.empty() ? 0.0 : static_cast<double>(options_.clipTimestamps.front());
        // Only the start of the first clip is taken off: 30 seconds of audio with a first clip at
        // 5 gives 25.
        timings_.inputAudioSeconds = seconds(sampleCount()) - firstClip;

        auto start = absoluteTimeNow();
        // The inputs start with the start of transcript alone; the prefill below may extend the
        // prompt and the cache.
        inputs_ = task_.textDecoder->prepareDecoderInputs({special_.startOfTranscriptToken});
        timings_.decodingInit = absoluteTimeNow() - start;
        Logging::debug("Decoder init time:", timings_.decodingInit);

        start = absoluteTimeNow();
        if (options_.usePrefillPrompt) {
            task_.textDecoder->prefillDecoderInputs(*inputs_, options_, stop_);
        }
        // Must be read after the optional prefill: this is the cache length that each later reset
        // goes back to.
        prefilledCacheSize_ = static_cast<std::int64_t>(inputs_->cacheLength.value(0));
        // Saved so that the prompt can be put back when language detection fails and prefilling is
        // off.
        setUpPrompt_ = inputs_->initialPrompt;
        timings_.prefill = absoluteTimeNow() - start;
        Logging::debug("Prefill time:", timings_.prefill);
        logPrompt("Prefill prompt: ");

        // Clips are held inside the audio: a window never starts past its last sample.
        for (auto [clipStart, clipEnd] : options_.prepareSeekClips(sampleCount())) {
            // With 80000 samples, a clip of (64000, 96000) becomes (64000, 80000).
            clips_.emplace_back(std::clamp<std::int64_t>(clipStart, 0, sampleCount()), std::clamp<std::int64_t>(clipEnd, 0, sampleCount()));
        }
        if (debugEnabled()) {
            std::string text = "[";
            for (const auto& [clipStart, clipEnd] : clips_) {
                text += (text.size() > 1 ? ", (" : "(") + std::to_string(clipStart) + ", " + std::to_string(clipEnd) + ")";
            }
            Logging::debug("Decoding seek clips: " + text + "]");
        }
        std::int64_t total = 0;
        // A clip whose end lies before its start counts as 0, so it can't reduce the total of the
        // others; the window loop skips it as well.
        for (const auto& [clipStart, clipEnd] : clips_) total += std::max<std::int64_t>(clipEnd - clipStart, 0);
        task_.progress->setTotalUnitCount(total);
    }

    void transcribeClip(const Clip& clip, std::int64_t endMargin)
    {
        const auto [clipStart, clipEnd] = clip;
        // Units reported by earlier clips, to which this clip's own position is added.
        const std::int64_t baseCount = task_.progress->completedUnitCount();
        const auto windowSamples = task_.featureExtractor->windowSamples();
        // A missing or non-positive window size falls back to the default; a length of 0 would
        // give empty segments and a seek that doesn't advance.
        const std::int64_t windowLength = windowSamples && *windowSamples > 0 ? *windowSamples : Constants::defaultWindowSamples;
        std::int64_t seek = clipStart;
        // For a clip of 0 to 1000000 with margin 16000 and windows that each advance by 480000,
        // the starts are 0, 480000 and 960000. A clip ending at 970000 stops after two, since
        // 960000 is not below 954000.
        while (seek < clipEnd - endMargin) {
            // The loop condition and the clamped clips make this at least 1 sample; the last
            // window of a clip is usually shorter than the window length.
            const std::int64_t segmentSize = std::min({clipEnd - seek, sampleCount() - seek, windowLength});
            const std::int64_t nextSeek = transcribeWindow(seek, segmentSize, windowLength);
            if (windowHadSegments_) {
                // The next seek may lie past the clip's end, so it is capped to keep this clip
                // from reporting more than its own length.
                task_.progress->setCompletedUnitCount(baseCount + (std::min(nextSeek, clipEnd) - clipStart));
            }
            seek = nextSeek;
        }
    }

    // One window; the seek point of the next one, always past this one's start.
    std::int64_t transcribeWindow(std::int64_t seek, std::int64_t segmentSize, std::int64_t windowLength)
    {
        if (debugEnabled()) {
            Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + platform::formatC("%.2f", seconds(seek)) + "s)");
            Logging::debug("Decoding Window Size: " + std::to_string(segmentSize) + " (" + platform::formatC("%.2f", seconds(segmentSize)) +
                           "s)");
        }
        const auto encoderOutput = encodeWindow(seek, segmentSize, windowLength);
        Logging::info("Decoding " + platform::formatC("%.2f", seconds(seek)) + "s - " +
                      platform::formatC("%.2f", seconds(seek + segmentSize)) + "s");
        // Decoding may take several attempts, so a stop requested during encoding is honoured
        // before the first one.
        platform::CancellationError::throwIfRequested(stop_);
        const DecodingResult result = decodeWithFallback(encoderOutput);

        const auto windowingStart = Clock::now();
        auto [seekPoint, segments] = task_.segmentSeeker->findSeekPointAndSegments(
            result, options_, static_cast<std::int64_t>(allSegments_.size()), seek, segmentSize, sampleRate, special_.timeTokenBegin,
            special_.specialTokenBegin, *task_.tokenizer);
        // A seek point before this window's start is raised to it, so the walk does not go
        // backwards.
        std::int64_t nextSeek = std::max(seek, seekPoint);
        // Word timing needs the alignment weights of this decode. Without them the segments and
        // the seek point stay as the seeker gave them.
        if (options_.wordTimestamps && result.cache && result.cache->alignmentWeights) {
            segments = timeWords(segments, *result.cache->alignmentWeights, seek, segmentSize, nextSeek);
        }
        // Runs after word timing, which can itself move times past the real audio.
        if (segments) keepInsideAudio(*segments, seek, segmentSize);
        // A seek point that stands still (a replaced seeker's answer, a cap of
        // 0 samples) would have this window decoded again forever.
        if (options_.maxWindowSeek && *options_.maxWindowSeek > 0) nextSeek = std::min(nextSeek, seek + *options_.maxWindowSeek);
        // Advancing by the whole segment breaks the standstill: at seek 960000 with 40000 samples,
        // the next seek is 1000000.
        if (nextSeek <= seek) nextSeek = seek + segmentSize;

        // Set for each window, so `transcribeClip` reads this window's answer and not that of an
        // earlier one.
        windowHadSegments_ = segments.has_value();
        if (segments) {
            appendWindow(seek, segmentSize, std::move(*segments));
            timings_.decodingWindowing += secondsSince(windowingStart);
            timings_.totalDecodingWindows += 1;
            // The window id derives from the counter just raised, so it is refreshed for the
            // progress reports of the next window.
            updateWindowId();
        }
        // Needed with or without segments: the next window must start from the prefilled cache,
        // not from what this one decoded.
        resetInputs();
        return nextSeek;
    }

    AudioEncoderOutputType encodeWindow(std::int64_t seek, std::int64_t segmentSize, std::int64_t windowLength)
    {
        const auto processingStart = Clock::now();
        // `segmentSize` was cut to the samples that remain, so the range stays inside the audio.
        // The padding up to the window length is left to the audio processor.
        const std::vector<float> samples(audio_.begin() + seek, audio_.begin() + seek + segmentSize);
        const auto window = task_.audioProcessor->padOrTrim(samples, 0, windowLength);
        if (!window) throw noWindow(seek, segmentSize, windowLength, audio_.size());
        // Overrides see the padded window here, before features are made from it; their time
        // counts as audio processing.
        task_.windowPreprocess(*window, seek, segmentSize);
        timings_.audioProcessing += secondsSince(processingStart);
        timings_.totalAudioProcessingRuns += 1;

        // Each stage may block for long, so a stop is checked between them, outside the timed
        // intervals.
        platform::CancellationError::throwIfRequested(stop_);
        const auto melStart = Clock::now();
        const auto features = task_.featureExtractor->logMelSpectrogram(*window, stop_);
        if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
        timings_.logmels += secondsSince(melStart);
        timings_.totalLogmelRuns += 1;

        platform::CancellationError::throwIfRequested(stop_);
        const auto encodingStart = Clock::now();
        auto encoded = task_.audioEncoder->encodeFeatures(*features, stop_);
        // As with the window and the features, an absent result ends the whole run, not just this
        // window.
        if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
        timings_.encoding += secondsSince(encodingStart);
        timings_.totalEncodingRuns += 1;
        return std::move(*encoded);
    }

    std::optional<std::vector<TranscriptionSegment>> timeWords(const std::optional<std::vector<TranscriptionSegment>>& segments,
                                                               const platform::coreml::MLMultiArray& alignmentWeights, std::int64_t seek,
                                                               std::int64_t segmentSize, std::int64_t& nextSeek)
    {
        const auto start = Clock::now();
        // Called with an empty list when the seeker gave no segments, so the alignment step can
        // still answer. If it returns none, the window counts as having no segments.
        auto timed = task_.segmentSeeker->addWordTimestamps(segments.value_or(std::vector<TranscriptionSegment>{}), alignmentWeights,
                                                            *task_.tokenizer, seek, segmentSize, Constants::defaultPrependPunctuations,
                                                            Constants::defaultAppendPunctuations, static_cast<float>(seconds(seek)),
                                                            options_, timings_);
        timings_.decodingWordTimestamps += secondsSince(start);
        timings_.totalTimestampAlignmentRuns += 1;
        if (!timed) return std::nullopt;
        // Written as a negation so that a NaN time is dropped along with empty and reversed
        // segments.
        std::erase_if(*timed, [](const TranscriptionSegment& segment) { return !(segment.end > segment.start); });
        if (!timed->empty()) {
            // Word timing can move the next window later but not earlier: a last segment ending at
            // 42.5 seconds asks for sample 680000. The cap keeps a huge end time from overflowing
            // the conversion.
            nextSeek = std::max(nextSeek, samplesOf(timed->back().end, std::numeric_limits<std::int64_t>::max() / 2));
        }
        if (options_.verbose) logWords(*timed);
        return timed;
    }

    // Time tokens and word alignment may point into the zeros that fill a
    // short window; nothing is placed past the window's real audio, and a
    // segment that lies wholly there is dropped.
    static void keepInsideAudio(std::vector<TranscriptionSegment>& segments, std::int64_t seek, std::int64_t segmentSize)
    {
        const auto windowStart = static_cast<float>(seconds(seek));
        const auto audioEnd = static_cast<float>(seconds(seek + segmentSize));
        // A window at sample 480000 with 40000 real samples spans 30.0 to 32.5 seconds: a segment
        // of 32.0 to 35.0 is cut to 32.5, and one starting at 33.0 is removed. Removal comes
        // first, because clamping would turn that one into an empty segment at the audio's end.
        std::erase_if(segments, [&](const TranscriptionSegment& segment) { return segment.start >= audioEnd; });
        const auto clamp = [&](float& time) { time = std::clamp(time, windowStart, audioEnd); };
        for (auto& segment : segments) {
            clamp(segment.start);
            clamp(segment.end);
            if (!segment.words) continue;
            for (auto& word : *segment.words) {
                clamp(word.start);
                clamp(word.end);
            }
        }
    }

    void appendWindow(std::int64_t seek, std::int64_t segmentSize, std::vector<TranscriptionSegment> segments)
    {
        // An override may change or drop segments here, and the log, the callback and the final
        // result all use what it returns.
        segments = task_.windowPostProcess(seek, segmentSize, std::move(segments));
        if (options_.verbose) {
            Logging::debug("Segments for window:");
            for (const auto& segment : segments) {
                Logging::debug(platform::formatC("[%.2f --> %.2f] ", segment.start, segment.end) + segment.text);
            }
        }
        // Must come before the loop below, which moves the segments away.
        if (task_.segmentDiscoveryCallback) task_.segmentDiscoveryCallback(segments);
        for (auto& segment : segments) {
            // The tokens are copied before the segment is moved, since a moved-from segment need
            // not hold them any longer.
            allTokens_.insert(allTokens_.end(), segment.tokens.begin(), segment.tokens.end());
            allSegments_.push_back(std::move(segment));
        }
    }

    DecodingResult decodeWithFallback(const AudioEncoderOutputType& encoderOutput)
    {
        const SignpostScope interval("Decode");
        const auto* encoded = multiArrayValue(encoderOutput);
        if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is not a multi-array");
        const auto temperatureAt = [&](std::int64_t i) {
            // A base of 0 with an increment of 0.2 and a fallback count of 5 gives 0, 0.2, 0.4,
            // 0.6, 0.8 and 1.0: the count is of retries, so there is one more attempt than that.
            return static_cast<float>(i) * options_.temperatureIncrementOnFallback + options_.temperature;
        };
        if (debugEnabled()) {
            std::string text = "[";
            for (std::int64_t i = 0; i <= options_.temperatureFallbackCount; ++i) {
                text += (text.size() > 1 ? ", " : "") + kestrow::detail::describe(temperatureAt(i));
            }
            Logging::debug("Decoding with temperatures " + text + "]");
        }
        std::optional<DecodingResult> result;
        for (std::int64_t i = 0; i <= options_.temperatureFallbackCount; ++i) {
            result = attempt(*encoded, temperatureAt(i), i);
            // The first accepted result ends the loop. When every attempt asks for a fallback, the
            // last one is used anyway.
            if (!result->fallback || !result->fallback->needsFallback) break;
        }
        // Reached only with a negative fallback count, when the loop makes no attempt.
        if (!result) throw WhisperError::decodingFailed("Decoding failed");
        return std::move(*result);
    }

    DecodingResult attempt(const platform::coreml::MLMultiArray& encoderOutput, float temperature, std::int64_t index)
    {
        Logging::info("Decoding Temperature:", temperature);
        const auto attemptStart = Clock::now();
        // A new sampler for each attempt, because the temperature is fixed when it is made.
        GreedyTokenSampler sampler(temperature, special_.endToken, options_);
        // Detection writes the language into this copy only. `options_.language` stays unset, so
        // the language is detected anew for each attempt of each window.
        DecodingOptions attemptOptions = options_;
        if (task_.textDecoder->isModelMultilingual && !options_.language && options_.detectLanguage) {
            detectLanguage(encoderOutput, sampler, attemptOptions, temperature);
        }
        DecodingResult result = task_.textDecoder->decodeText(encoderOutput, *inputs_, sampler, attemptOptions, wrapper(), stop_);
        // The decoder's language fills in only when none is known yet; a detected language is not
        // overwritten here.
        if (!detectedLanguage_) detectedLanguage_ = result.language;
        if (result.timings) {
            const auto& t = *result.timings;
            // The earliest first token over all attempts is kept, while the other figures add up,
            // so rejected attempts count in the totals.
            timings_.firstTokenTime = std::min(timings_.firstTokenTime, t.firstTokenTime);
            timings_.decodingPredictions += t.decodingPredictions;
            timings_.totalDecodingLoops += t.totalDecodingLoops;
            timings_.decodingNonPrediction += t.decodingNonPrediction;
            timings_.decodingFiltering += t.decodingFiltering;
            timings_.decodingSampling += t.decodingSampling;
            timings_.decodingKvCaching += t.decodingKvCaching;
            timings_.totalKVUpdateRuns += t.totalKVUpdateRuns;
        }
        if (result.fallback && result.fallback->needsFallback) {
            timings_.decodingFallback += secondsSince(attemptStart);
            timings_.totalDecodingFallbacks = static_cast<double>(index);
            updateWindowId();
            // The next attempt reuses these inputs and must not see the tokens this one cached.
            resetInputs();
            Logging::info("Fallback #" + std::to_string(index + 1) + " (" + result.fallback->fallbackReason + ")");
        }
        return result;
    }

    // The detection leaves the cache holding the start of transcript alone, so
    // the window is prefilled again, in the detected language when there is
    // one, before it is decoded.
    void detectLanguage(const platform::coreml::MLMultiArray& encoderOutput, GreedyTokenSampler& sampler, DecodingOptions& attemptOptions,
                        float temperature)
    {
        std::optional<DecodingResult> answer;
        try {
            answer = task_.textDecoder->detectLanguage(encoderOutput, *inputs_, sampler, options_, temperature, stop_);
        } catch (const platform::CancellationError&) {
            // Keeps a requested stop from being swallowed by the catch-all below, which treats any
            // other failure as no answer.
            throw;
        } catch (...) {
            // A failed detection leaves the window to the decoder's own prompt.
        }
        attemptOptions.language = answer ? std::optional<std::string>(answer->language) : std::nullopt;
        detectedLanguage_ = attemptOptions.language;
        // A detected language is put into the prompt even when prefilling is off, as it would
        // otherwise not reach the decoder inputs. With neither, the prompt and cache length
        // recorded in `setUp` are restored.
        if (options_.usePrefillPrompt || answer) {
            task_.textDecoder->prefillDecoderInputs(*inputs_, attemptOptions, stop_);
        } else {
            inputs_->initialPrompt = setUpPrompt_;
            resetInputs();
        }
        logPrompt("Prefill prompt updated to: ");
        if (answer && answer->timings) {
            timings_.decodingPredictions += answer->timings->decodingPredictions;
            timings_.decodingSampling += answer->timings->decodingSampling;
        }
    }

    // Every cache position, not only the first sampleLength ones: a position
    // a longer window wrote must not stay visible to the next one.
    void resetInputs() { inputs_->reset(prefilledCacheSize_, static_cast<std::int64_t>(inputs_->decoderKeyPaddingMask.count())); }

    // The decoder finishes reporting before decodeText returns, so the
    // wrapper never outlives the run.
    TranscriptionCallback wrapper()
    {
        // An empty function tells the decoder that nobody listens; wrapping an empty callback
        // would throw when called.
        if (!callback_) return {};
        return [this](const TranscriptionProgress& progress) -> std::optional<bool> {
            // The progress arrives as const, so the window id is stamped on a copy. The callback's
            // answer is passed back unchanged to the decoder.
            TranscriptionProgress copy = progress;
            copy.windowId = windowId_.load();
            return callback_(copy);
        };
    }

    // Windows finished less fallbacks counted: 3 and 1 give 2. The value is atomic so that a
    // report made on another thread can read it while the run goes on.
    void updateWindowId() { windowId_.store(static_cast<std::int64_t>(timings_.totalDecodingWindows - timings_.totalDecodingFallbacks)); }

    void logPrompt(const std::string& label) const
    {
        // Returning early avoids a tokenizer lookup for each prompt id when the text would not be
        // logged.
        if (!debugEnabled()) return;
        std::string text = "[";
        for (const auto id : inputs_->initialPrompt) {
            // An id the tokenizer doesn't know is shown as an empty string, so the list keeps its
            // length.
            text += (text.size() > 1 ? ", \"" : "\"") + task_.tokenizer->convertIdToToken(id).value_or("") + "\"";
        }
        Logging::debug(label + text + "]");
    }

    void logWords(const std::vector<TranscriptionSegment>& segments) const
    {
        Logging::debug("Word timestamps:");
        for (const auto& segment : segments) {
            // Segments without word timings are treated as having an empty list and print nothing.
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                Logging::debug(platform::formatC("[%.3g -> %.3g] prob: ", word.start, word.end) +
                               kestrow::detail::describe(word.probability) + ", word: " + word.word);
            }
        }
    }

    // Signed, so that differences with seek positions can be negative without wrapping around.
    [[nodiscard]] std::int64_t sampleCount() const { return static_cast<std::int64_t>(audio_.size()); }

    TranscribeTask& task_;
    // Refers to the task's own timings, so what was measured before an exception remains readable
    // there.
    TranscriptionTimings& timings_;
    const std::vector<float>& audio_;
    DecodingOptions options_;
    const TranscriptionCallback& callback_;
    std::stop_token stop_;
    const SpecialTokens special_;
    // One set of inputs for the whole run: prompt, caches and masks are reused from window to
    // window.
    std::shared_ptr<DecodingInputs> inputs_;
    std::int64_t prefilledCacheSize_ = 0;
    std::vector<std::int64_t> setUpPrompt_;
    std::vector<Clip> clips_;
    std::vector<TranscriptionSegment> allSegments_;
    std::vector<std::int64_t> allTokens_;
    std::optional<std::string> detectedLanguage_;
    bool windowHadSegments_ = false;
    // The initialiser reads `timings_`, which must therefore be declared above it. Counts already
    // in the task's timings carry over into the first id.
    std::atomic<std::int64_t> windowId_{static_cast<std::int64_t>(timings_.totalDecodingWindows - timings_.totalDecodingFallbacks)};
};

// A null progress or audio processor is replaced by a default one. The other stages are stored as
// given and `run` checks only the tokenizer, so the caller must supply the rest.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<platform::Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                               std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer)
    : timings(currentTimings),
      progress(progress ? std::move(progress) : std::make_shared<platform::Progress>()),
      audioEncoder(std::move(audioEncoder)),
      featureExtractor(std::move(featureExtractor)),
      segmentSeeker(std::move(segmentSeeker)),
      textDecoder(std::move(textDecoder)),
      audioProcessor(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer(std::move(tokenizer))
{
}

// Does nothing by default; an override can inspect each padded window together with its position
// in the audio.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType& /*window*/, std::int64_t /*seek*/, std::int64_t /*segmentSize*/) {}

// Returns the segments unchanged by default. An override's return value replaces them.
std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(std::int64_t /*seek*/, std::int64_t /*segmentSize*/,
                                                                    std::vector<TranscriptionSegment> originalSegments)
{
    return originalSegments;
}

std::shared_ptr<TranscriptionResult> TranscribeTask::run(const std::vector<float>& audioArray,
                                                         const std::optional<DecodingOptions>& decodeOptions,
                                                         const TranscriptionCallback& callback, std::stop_token stop)
{
    const SignpostScope interval("TranscribeAudio");
    // Must precede the construction of `Run`, which dereferences the tokenizer. The signpost above
    // still ends when this throws.
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    return Run(*this, audioArray, decodeOptions, callback, std::move(stop))();
}

std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                                 std::vector<TranscriptionSegment> segments,
                                                                                 const std::optional<std::string>& language,
                                                                                 const TranscriptionTimings& resultTimings) const
{
    std::vector<std::int64_t> textTokens;
    const std::int64_t specialBegin = tokenizer->specialTokens().specialTokenBegin;
    // Ids from `specialTokenBegin` on are left out of the text only; the segments keep their full
    // token lists.
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens), [&](auto id) { return id < specialBegin; });
    std::string text = tokenizer->decode(textTokens);
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // Only spaces and tabs are trimmed, not line breaks. Blank text is handled apart, because
    // `substr` throws when given npos as its start.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // The default language code stands in when neither detection nor the decoder supplied a
    // language, as when no window was decoded.
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments),
                                                 language.value_or(std::string(Constants::defaultLanguageCode)), resultTimings);
}

} // namespace vocalith
