/*
 * Transcribes live microphone audio in repeated passes over the growing capture buffer, reporting
 * state changes to a callback if one is set. startStreamTranscription starts the capture and loops
 * on the calling thread while isRecording is set, so a stop comes from another thread. A pass
 * checks for enough new audio, transcribes from the end of the last confirmed segment, and splits
 * the result into confirmed and unconfirmed segments. The capture and progress callbacks write the
 * same state under mutex_, which is therefore released while transcribing.
 */
#include "Vocalith/AudioStreamTranscriber.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "KestrowCore/Logging.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/TextUtilities.hpp"

namespace vocalith {

namespace {

// Turns sample counts into seconds: 24000 new samples count as 1.5 s. The captured audio has to
// have this rate for the result to hold.
constexpr float kSampleRate = 16000.0f;
// More new audio than this is needed before a pass transcribes.
constexpr float kMinimumNewSeconds = 1.0f;
// The longest wait before looking for new audio again; stopping cuts it short.
constexpr auto kIdlePause = std::chrono::milliseconds(100);

// Rejects negative counts at construction, because later code casts them to std::size_t, where -1
// would become a huge number.
std::int64_t checkedCount(std::int64_t value, const char* name)
{
    if (value < 0) throw std::invalid_argument(std::string(name) + " must not be negative");
    return value;
}

} // namespace

// The processor is copied into audioProcessor_ and then moved into transcribeTask_, so that both
// share it. Members initialize in declaration order, so audioProcessor_ has to stay declared ahead
// of transcribeTask_.
AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                                               std::shared_ptr<FeatureExtracting> featureExtractor,
                                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                                               std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation,
                                               float silenceThreshold, std::int64_t compressionCheckWindow, bool useVAD,
                                               StateChangeCallback stateChangeCallback)
    : requiredSegmentsForConfirmation_(checkedCount(requiredSegmentsForConfirmation, "requiredSegmentsForConfirmation")),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(checkedCount(compressionCheckWindow, "compressionCheckWindow")),
      audioProcessor_(audioProcessor),
      decodingOptions_(std::move(decodingOptions)),
      stateChangeCallback_(std::move(stateChangeCallback)),
      transcribeTask_(TranscriptionTimings{}, std::make_shared<platform::Progress>(), std::move(audioProcessor), std::move(audioEncoder),
                      std::move(featureExtractor), std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer))
{
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const
{
    std::lock_guard guard(mutex_);
    return state_;
}

// Sets one field and reports the state before and after. Callers hold mutex_, so the callback runs
// under the lock and on the thread that made the change. Several assignments in a row give one
// report each, with the steps in between visible. The old state is copied only when there is a
// callback to receive it.
template <typename Field, typename Value>
void AudioStreamTranscriber::assign(Field State::*field, Value&& value)
{
    if (!stateChangeCallback_) {
        state_.*field = std::forward<Value>(value);
        return;
    }
    const State old = state_;
    state_.*field = std::forward<Value>(value);
    stateChangeCallback_(old, state_);
}

void AudioStreamTranscriber::startStreamTranscription()
{
    if (!AudioProcessor::requestRecordPermission()) {
        kestrow::Logging::error("Microphone access was not granted.");
        return;
    }
    {
        std::lock_guard guard(mutex_);
        // Testing and setting under one lock lets only one of two concurrent starts go on to open
        // the capture.
        if (state_.isRecording) return;
        assign(&State::isRecording, true);
    }
    try {
        // Runs on the capture's delivery thread, which the transcriber outlives or ignores.
        audioProcessor_->startRecordingLive(std::nullopt, [weak = weak_from_this()](const std::vector<float>&) {
            if (const auto self = weak.lock()) self->onAudioBufferCallback();
        });
    } catch (...) {
        // Left set, it would make every later start return at once.
        std::lock_guard guard(mutex_);
        assign(&State::isRecording, false);
        throw;
    }
    kestrow::Logging::info("Realtime transcription has started");
    while (state().isRecording) {
        try {
            transcribeCurrentBuffer();
        } catch (const std::exception& error) {
            kestrow::Logging::error(std::string("Error: ") + error.what());
            break;
        } catch (...) {
            kestrow::Logging::error("Error: unknown error");
            break;
        }
    }
}

void AudioStreamTranscriber::stopStreamTranscription()
{
    {
        std::lock_guard guard(mutex_);
        assign(&State::isRecording, false);
    }
    stopped_.notify_all();
    // Outside the lock: stopping waits for the delivery thread, whose callback takes it.
    audioProcessor_->stopRecording();
    kestrow::Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::onAudioBufferCallback()
{
    // Fetched before locking, so that mutex_ is not held during the call into the processor.
    auto energy = audioProcessor_->relativeEnergy();
    std::lock_guard guard(mutex_);
    assign(&State::bufferEnergy, std::move(energy));
}

// Tracks the text of the window being decoded. Text normally grows, so a shorter one means a
// restart. With the fallback count unchanged, the old text is kept as unconfirmed: "Hello there"
// followed by "So" moves "Hello there" there. With a changed count the same audio is being decoded
// again, and the old text is simply replaced.
void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress)
{
    const auto fallbacks = static_cast<std::int64_t>(progress.timings.totalDecodingFallbacks);
    std::lock_guard guard(mutex_);
    if (platform::graphemeCount(progress.text) < platform::graphemeCount(state_.currentText)) {
        if (fallbacks == state_.currentFallbacks) {
            // A window ended and the next began.
            auto texts = state_.unconfirmedText;
            texts.push_back(state_.currentText);
            assign(&State::unconfirmedText, std::move(texts));
        } else {
            kestrow::Logging::info("Fallback occured: " + std::to_string(fallbacks));
        }
    }
    assign(&State::currentText, progress.text);
    assign(&State::currentFallbacks, fallbacks);
}

void AudioStreamTranscriber::transcribeCurrentBuffer()
{
    const std::size_t sampleCount = audioProcessor_->audioSampleCount();
    const auto energy = useVAD_ ? audioProcessor_->relativeEnergy() : std::vector<float>();
    if (!takeNewAudio(sampleCount, energy)) {
        pauseIdle();
        return;
    }
    // Capture may have appended since the count was taken; transcribe what was counted.
    auto samples = audioProcessor_->audioSamples();
    if (samples.size() > sampleCount) samples.resize(sampleCount);
    const auto result = transcribeAudioSamples(samples);
    // Locked only now, since the progress callback takes mutex_ during the run. The texts gathered
    // from progress are cleared because the finished segments replace them.
    std::lock_guard guard(mutex_);
    assign(&State::currentText, std::string());
    assign(&State::unconfirmedText, std::vector<std::string>());
    confirmSegments(result->segments());
}

bool AudioStreamTranscriber::takeNewAudio(std::size_t sampleCount, const std::vector<float>& energy)
{
    std::lock_guard guard(mutex_);
    const auto newSamples = static_cast<std::int64_t>(sampleCount) - state_.lastBufferSize;
    const float newSeconds = static_cast<float>(newSamples) / kSampleRate;
    // Exactly 16000 new samples make 1.0 s, which is not yet enough; 16001 are.
    if (!(newSeconds > kMinimumNewSeconds)) {
        setWaitingTextIfEmpty();
        return false;
    }
    if (useVAD_ && !AudioProcessor::isVoiceDetected(energy, newSeconds, silenceThreshold_)) {
        // lastBufferSize stays, so this audio is judged again with what follows.
        kestrow::Logging::debug("No voice detected, skipping transcribe");
        setWaitingTextIfEmpty();
        return false;
    }
    // Later passes measure new audio from here, so this is set only once the audio is accepted for
    // transcription.
    assign(&State::lastBufferSize, static_cast<std::int64_t>(sampleCount));
    return true;
}

void AudioStreamTranscriber::setWaitingTextIfEmpty()
{
    if (state_.currentText.empty()) assign(&State::currentText, std::string(kWaitingText));
}

void AudioStreamTranscriber::pauseIdle()
{
    std::unique_lock lock(mutex_);
    // The wait releases mutex_, so the capture callback can still update the state. The flag is
    // cleared under the same mutex, so a stop just before the wait is not missed.
    stopped_.wait_for(lock, kIdlePause, [&] { return !state_.isRecording; });
}

// Holds back the newest segments, which later audio may still change, and confirms those before
// them. With 2 required, 5 segments give 3 confirmed and 2 unconfirmed, while 2 or fewer all stay
// unconfirmed. The early return also guarantees that confirmed is not empty when its back is read.
// The caller holds mutex_.
void AudioStreamTranscriber::confirmSegments(const std::vector<TranscriptionSegment>& segments)
{
    const auto required = static_cast<std::size_t>(requiredSegmentsForConfirmation_);
    if (segments.size() <= required) {
        assign(&State::unconfirmedSegments, segments);
        return;
    }
    const auto split = segments.end() - static_cast<std::ptrdiff_t>(required);
    const std::vector<TranscriptionSegment> confirmed(segments.begin(), split);
    if (confirmed.back().end > state_.lastConfirmedSegmentEndSeconds) {
        assign(&State::lastConfirmedSegmentEndSeconds, confirmed.back().end);
        const auto& stored = state_.confirmedSegments;
        // Appends the run only if the same sequence of segments is not already stored, so a
        // repeated result is not listed twice.
        if (std::search(stored.begin(), stored.end(), confirmed.begin(), confirmed.end()) == stored.end()) {
            auto appended = stored;
            appended.insert(appended.end(), confirmed.begin(), confirmed.end());
            assign(&State::confirmedSegments, std::move(appended));
        }
    }
    assign(&State::unconfirmedSegments, std::vector<TranscriptionSegment>(split, segments.end()));
}

std::shared_ptr<TranscriptionResult> AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float>& samples)
{
    DecodingOptions options = decodingOptions_;
    {
        std::lock_guard guard(mutex_);
        // Starts the pass where confirmed text ends, so that settled audio is not transcribed
        // again although the whole buffer is passed.
        options.clipTimestamps = {state_.lastConfirmedSegmentEndSeconds};
    }
    // The weak pointer keeps the callback from extending the transcriber's life; options and
    // window are copied, so the stop check works without it.
    auto callback = [weak = weak_from_this(), options, window = compressionCheckWindow_](const TranscriptionProgress& progress) {
        if (const auto self = weak.lock()) self->onProgressCallback(progress);
        return shouldStopEarly(progress, options, window);
    };
    return transcribeTask_.run(samples, options, callback);
}

// Gives false when the newest tokens compress too well, a sign of repetition, or when the average
// log probability is below its threshold, and no value otherwise. A check whose threshold is
// absent is skipped. With a window of 60, the compression check begins at 61 tokens and looks at
// the last 60.
std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                                            std::int64_t compressionCheckWindow)
{
    const auto window = static_cast<std::size_t>(compressionCheckWindow);
    if (progress.tokens.size() > window && options.compressionRatioThreshold) {
        const std::vector<std::int64_t> tail(progress.tokens.end() - static_cast<std::ptrdiff_t>(window), progress.tokens.end());
        if (TextUtilities::compressionRatio(tail) > *options.compressionRatioThreshold) return false;
    }
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) return false;
    return std::nullopt;
}

} // namespace vocalith
