#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vocalith/AudioEncoding.hpp"
#include "Vocalith/AudioProcessing.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/FeatureExtracting.hpp"
#include "Vocalith/SegmentSeeking.hpp"
#include "Vocalith/TextDecoding.hpp"
#include "Vocalith/TranscribeTask.hpp"
#include "Vocalith/TranscriptionProgress.hpp"
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

namespace vocalith {

// Transcribes the microphone while the user speaks: records live and, pass
// after pass, transcribes from the end of the last confirmed segment to the
// end of the recording, confirming all but the newest segments. One mutex
// guards the state; the state callback sees every field assignment under it,
// so it must not call the transcriber back. Made with std::make_shared: the
// capture and progress callbacks hold it weakly.
class AudioStreamTranscriber : public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
    struct State {
        bool isRecording = false;
        std::int64_t currentFallbacks = 0;
        std::int64_t lastBufferSize = 0;
        float lastConfirmedSegmentEndSeconds = 0;
        std::vector<float> bufferEnergy{};
        std::string currentText{};
        std::vector<TranscriptionSegment> confirmedSegments{};
        std::vector<TranscriptionSegment> unconfirmedSegments{};
        std::vector<std::string> unconfirmedText{};
        friend bool operator==(const State&, const State&) = default;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    static constexpr const char* kWaitingText = "Waiting for speech...";

    // Throws std::invalid_argument for a negative segment count or check window.
    AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
                           std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                           std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                           std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback);
    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    [[nodiscard]] State state() const;

    // Records and runs the loop on the calling thread until stopped or a pass
    // fails. A failed start of the recording is thrown, isRecording reset.
    void startStreamTranscription();
    // Ends the loop after its current pass and stops the recording.
    void stopStreamTranscription();

    // false stops the window: too repetitive a tail of tokens, or too low an
    // average log-probability; nil lets it go on. A check whose threshold is
    // absent is skipped.
    [[nodiscard]] static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                                             std::int64_t compressionCheckWindow);

private:
    // Assigns one field and reports the change; the lock is held.
    template <typename Field, typename Value>
    void assign(Field State::*field, Value&& value);

    void onAudioBufferCallback();
    void onProgressCallback(const TranscriptionProgress& progress);
    // One pass of the loop; throws when the transcription fails.
    void transcribeCurrentBuffer();
    // Whether the recording has grown enough, with voice when asked, to be
    // transcribed; if so it becomes the last buffer size.
    [[nodiscard]] bool takeNewAudio(std::size_t sampleCount, const std::vector<float>& energy);
    // Waits the idle pause, or less when stopped.
    void pauseIdle();
    void setWaitingTextIfEmpty();
    void confirmSegments(const std::vector<TranscriptionSegment>& segments);
    [[nodiscard]] std::shared_ptr<TranscriptionResult> transcribeAudioSamples(const std::vector<float>& samples);

    const std::int64_t requiredSegmentsForConfirmation_;
    const bool useVAD_;
    const float silenceThreshold_;
    const std::int64_t compressionCheckWindow_;
    const std::shared_ptr<AudioProcessing> audioProcessor_;
    const DecodingOptions decodingOptions_;
    const StateChangeCallback stateChangeCallback_;
    TranscribeTask transcribeTask_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    State state_;
};

} // namespace vocalith
