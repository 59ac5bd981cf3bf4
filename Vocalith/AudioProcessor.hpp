#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AudioInput/AudioInput.hpp"
#include "Platform/Media/AudioFile.hpp"
#include "Platform/Media/AudioResampler.hpp"
#include "Platform/Media/PCMBuffer.hpp"
#include "Vocalith/AudioDevice.hpp"
#include "Vocalith/AudioProcessing.hpp"
#include "Vocalith/SampleRange.hpp"

namespace vocalith {

class AudioFrameSink;

// The standard audio input. The file and array operations keep no state and
// may run on any thread, several at once; the instance holds only the state
// of live capture. Captured buffers are processed on the capture stream's
// delivery thread while other threads read the sample store: the store and
// the callback have locks of their own, and the controls (start, pause,
// resume, stop) one more. The buffer callback must not call the controls.
class AudioProcessor : public AudioProcessing {
public:
    static constexpr double kTargetSampleRate = 16000.0;
    // Span of one step of loadAudioAsFloatArray, in seconds.
    static constexpr double kSliceSeconds = 600.0;
    static constexpr std::size_t kArrayCopyChunk = 1024;
    static constexpr float kPeakFloor = 0.0001f;

    // Floor of the reference level in relative energy.
    static constexpr float kMinimumReference = 1e-8f;
    // The reference level when none is given.
    static constexpr float kDefaultReference = 0.001f;
    // Energy records the floor of a new record is taken over.
    static constexpr std::size_t kFloorWindow = 20;
    // Seconds of audio one energy record stands for in voice detection.
    static constexpr float kSecondsPerEnergyRecord = 0.1f;

    // Captures through PortAudio.
    AudioProcessor();
    explicit AudioProcessor(std::shared_ptr<platform::AudioInput> audioInput);
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // Missing file: WhisperError loadAudioFailed "Resource path does not exist
    // {path}"; a file that cannot be opened or read: loadAudioFailed with the
    // reader's message, which names the file.
    [[nodiscard]] platform::PCMBuffer loadAudio(const std::string& audioFilePath,
                                                const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                                                std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                                std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) override;
    [[nodiscard]] std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>& audioPaths,
                                                         const AudioInputConfig::ChannelMode& channelMode,
                                                         std::int64_t concurrentWorkerCount = 0) override;

    // The frames from startTime to endTime of an open file as a 16 kHz mono
    // buffer, read in chunks of maxReadFrameSize frames
    // (defaultReadFrameCount(the file's channels) when absent): taken as they are
    // when the file is 16 kHz mono, else each mixed to one channel and
    // resampled as one stream.
    [[nodiscard]] static platform::PCMBuffer loadAudio(platform::AudioFile& audioFile,
                                                       const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                                                       std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                                       std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // The frames of a default read chunk: Constants::defaultAudioReadBytes of
    // float samples, so that a file of many channels reads fewer frames at once.
    [[nodiscard]] static std::uint32_t defaultReadFrameCount(int channelCount);
    // frameCount frames (to the end when absent) from the file's read
    // position, mixed and resampled chunk by chunk. Every chunk is fed to one
    // resampler once and the resampler is flushed at the end, so the result
    // equals that of a one-shot conversion. Absent after an error line when a
    // step fails; a read failure throws loadAudioFailed "Failed to read audio
    // file: {error}".
    [[nodiscard]] static std::optional<platform::PCMBuffer> resampleAudio(platform::AudioFile& audioFile, double toSampleRate,
                                                                          std::uint32_t channelCount,
                                                                          const AudioInputConfig::ChannelMode& channelMode,
                                                                          std::optional<std::uint32_t> frameCount,
                                                                          std::uint32_t maxReadFrameSize);
    // resampleAudio(audioFile, ...) handing its frames to the sink as they are
    // made and returning how many it gave; a failed step throws WhisperError
    // audioProcessingFailed with the step's error line and its cause ("Failed
    // to resample audio chunk: {error}"), a read failure loadAudioFailed.
    static std::size_t resampleFile(platform::AudioFile& audioFile, double toSampleRate, std::uint32_t channelCount,
                                    const AudioInputConfig::ChannelMode& channelMode, std::optional<std::uint32_t> frameCount,
                                    std::uint32_t maxReadFrameSize, AudioFrameSink& sink);
    // One buffer converted at once; absent after an error line on failure.
    [[nodiscard]] static std::optional<platform::PCMBuffer> resampleAudio(const platform::PCMBuffer& buffer, double toSampleRate,
                                                                          std::uint32_t channelCount);
    // Feeds the whole buffer to the converter once and flushes it. Throws
    // WhisperError audioProcessingFailed.
    [[nodiscard]] static platform::PCMBuffer resampleBuffer(const platform::PCMBuffer& buffer, platform::AudioResampler& converter);
    // One channel by the channel mode; a buffer of one channel comes back as it is.
    [[nodiscard]] static std::optional<platform::PCMBuffer> convertToMono(const platform::PCMBuffer& buffer,
                                                                          const AudioInputConfig::ChannelMode& mode);
    // The file's samples from startTime to endTime at 16 kHz, read in slices
    // of kSliceSeconds. Errors as loadAudio(audioFilePath), and
    // platform::CancellationError once `stop` is requested (checked at every
    // chunk read).
    [[nodiscard]] static std::vector<float>
    loadAudioAsFloatArray(const std::string& audioFilePath,
                          const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                          std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt, std::stop_token stop = {});
    // Channel 0's valid frames. Throws std::invalid_argument for a chunkSize
    // of 0 (the copy is one piece; the size is kept for its callers).
    [[nodiscard]] static std::vector<float> convertBufferToArray(const platform::PCMBuffer& buffer,
                                                                 std::size_t chunkSize = kArrayCopyChunk);

    // One flag per chunk: whether the root mean square of the samples from
    // i × frameLengthSamples to i × frameLengthSamples + frameLengthSamples +
    // frameOverlapSamples (cut at the end) exceeds the threshold. Throws
    // std::invalid_argument for a negative count, a length below 1, a negative
    // overlap or a chunk that starts past the samples.
    [[nodiscard]] static std::vector<bool> calculateVoiceActivityInChunks(const std::vector<float>& audioArray, std::int64_t chunkCount,
                                                                          std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                                                          float energyThreshold);
    // The voice ranges found by the default energy detector.
    [[nodiscard]] static std::vector<SampleRange> calculateNonSilentChunks(const std::vector<float>& audioArray);

    [[nodiscard]] std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& audioArray, std::int64_t startAt = 0,
                                                                    std::int64_t toLength = 480000) override;

    [[nodiscard]] std::vector<float> audioSamples() const override;
    [[nodiscard]] std::size_t audioSampleCount() const override;
    // Keeps the newest keepingLast samples; the energy records stay. Throws
    // std::invalid_argument for a negative count.
    void purgeAudioSamples(std::int64_t keepingLast) override;
    [[nodiscard]] std::vector<float> relativeEnergy() const override;
    [[nodiscard]] std::int64_t relativeEnergyWindow() const override { return relativeEnergyWindow_; }
    void setRelativeEnergyWindow(std::int64_t window) override { relativeEnergyWindow_ = window; }
    [[nodiscard]] std::int64_t minBufferLength() const noexcept { return minBufferLength_; }
    void setMinBufferLength(std::int64_t frames) noexcept { minBufferLength_ = frames; }

    // Empties the store and the energy records and captures from the device
    // (the default input when absent), stopping a capture that runs. Throws
    // WhisperError: microphoneUnavailable when the device cannot be opened or
    // started, audioProcessingFailed when its format cannot be converted.
    void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) override;
    // Starts recording into a stream of the captured buffers. Stopping the
    // recording finishes the stream; a failed start finishes it with the
    // error. When the stream ends otherwise (its consumer gone), the callback
    // is cleared and the recording stopped.
    [[nodiscard]] AudioSampleStreamPair startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt) override;
    void pauseRecording() override;
    void stopRecording() override;
    // The device of the last start: the paused capture goes on (nothing
    // happens without one). Another device: a new capture replaces the
    // running one. A callback given replaces the stored one. Throws as
    // startRecordingLive.
    void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) override;

    [[nodiscard]] bool isInputSuppressed() const noexcept { return isInputSuppressed_; }
    void setInputSuppressed(bool suppressed) noexcept { isInputSuppressed_ = suppressed; }
    // Zeros in place of the samples while input is suppressed.
    void suppressInputIfNeeded(std::vector<float>& samples) const;

    // Stores one buffer of 16 kHz mono samples with its energy record, then
    // hands it to the buffer callback.
    void processBuffer(const std::vector<float>& samples);

    // The input devices with at least one input channel; empty, after an
    // error line, when the list cannot be read.
    [[nodiscard]] static std::vector<AudioDevice> getAudioDevices();
    [[nodiscard]] static std::vector<AudioDevice> getAudioDevices(platform::AudioInput& audioInput);
    // Linux asks no permission to record: access is granted by the device
    // files, and a refused device fails when capture starts.
    [[nodiscard]] static bool requestRecordPermission() { return true; }

    // Whether any relative energy of the newest nextBufferInSeconds (one per
    // kSecondsPerEnergyRecord), leaving out the newest ten of more than
    // twenty, lies strictly above silenceThreshold. Throws
    // std::invalid_argument for a span that is not finite.
    [[nodiscard]] static bool isVoiceDetected(const std::vector<float>& relativeEnergy, float nextBufferInSeconds, float silenceThreshold);
    // Root mean square; 0 for no samples.
    [[nodiscard]] static float calculateAverageEnergy(std::span<const float> signal);
    struct Energy {
        float avg = 0;
        float max = 0;
        float min = 0;
    };
    // Root mean square, largest and smallest absolute sample.
    [[nodiscard]] static Energy calculateEnergy(std::span<const float> signal);
    // The samples' level between the reference (0) and full scale (1) in
    // decibels, limited to 0 ... 1; the reference is kDefaultReference when
    // absent and at least kMinimumReference.
    [[nodiscard]] static float calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference = std::nullopt);
    // The same from the signal's root mean square, for a caller that has it.
    [[nodiscard]] static float relativeEnergyOfAverage(float averageEnergy, std::optional<float> reference = std::nullopt);

    // One record per captured buffer: relative energy, root mean square,
    // largest and smallest absolute sample.
    struct EnergyRecord {
        float rel = 0;
        float avg = 0;
        float max = 0;
        float min = 0;
        friend bool operator==(const EnergyRecord&, const EnergyRecord&) = default;
    };

    [[nodiscard]] std::vector<EnergyRecord> audioEnergy() const;

private:
    struct Capture;
    struct Lifeline;

    // Opens and starts a capture of the device. Throws as startRecordingLive.
    [[nodiscard]] std::unique_ptr<Capture> setupEngine(std::optional<AudioDeviceID> inputDeviceID);
    // The library's device for the given one: none (the default input) after
    // an error line when it is not an input device.
    [[nodiscard]] std::optional<int> assignAudioInput(std::optional<AudioDeviceID> inputDeviceID);
    // Runs on the delivery thread for every captured buffer; throws nothing.
    void tap(Capture& capture, const platform::PCMBuffer& buffer) noexcept;
    void startCapture(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback,
                      std::shared_ptr<AudioSampleStreamContinuation> stream);
    // Stops the running capture, with controlMutex_ held; returns the stream it fed.
    std::shared_ptr<AudioSampleStreamContinuation> stopCapture();
    // Clears the callback and stops, when the stream still owns the capture.
    void endStream(const AudioSampleStreamContinuation* stream);
    void setCallback(AudioBufferCallback callback);

    // Reads into the buffer; a reader failure becomes WhisperError
    // loadAudioFailed "Failed to read audio file: {error}".
    static void readFrames(platform::AudioFile& audioFile, platform::PCMBuffer& buffer, std::size_t frameCount);
    // loadAudio(audioFile, ...) handing its frames to the sink as they are
    // made; returns how many it gave.
    static std::size_t loadAudio(platform::AudioFile& audioFile, const AudioInputConfig::ChannelMode& channelMode,
                                 std::optional<double> startTime, std::optional<double> endTime,
                                 std::optional<std::uint32_t> maxReadFrameSize, AudioFrameSink& sink);
    // frameCount frames of a 16 kHz mono file from its read position, read
    // maxReadFrameSize at a time; returns how many it gave.
    static std::size_t readDirectly(platform::AudioFile& audioFile, std::size_t frameCount, std::uint32_t maxReadFrameSize,
                                    AudioFrameSink& sink);
    // resampleAudio(audioFile, ...) handing its frames to the sink as they are
    // made; returns how many it gave, absent after an error line.
    static std::optional<std::size_t> resampleAudio(platform::AudioFile& audioFile, double toSampleRate, std::uint32_t channelCount,
                                                    const AudioInputConfig::ChannelMode& channelMode,
                                                    std::optional<std::uint32_t> frameCount, std::uint32_t maxReadFrameSize,
                                                    AudioFrameSink& sink);

    std::shared_ptr<platform::AudioInput> audioInput_;
    std::shared_ptr<Lifeline> lifeline_;

    mutable std::mutex storeMutex_;
    std::vector<float> audioSamples_;
    std::vector<EnergyRecord> audioEnergy_;

    mutable std::mutex callbackMutex_;
    std::shared_ptr<const AudioBufferCallback> audioBufferCallback_;

    std::atomic<std::int64_t> relativeEnergyWindow_ = 20;
    std::atomic<std::int64_t> minBufferLength_ = 1600;
    std::atomic<bool> isInputSuppressed_ = false;

    std::mutex controlMutex_;
    std::unique_ptr<Capture> audioEngine_;
    std::optional<AudioDeviceID> lastInputDevice_;
    // The stream fed by the running capture, finished when it stops.
    std::shared_ptr<AudioSampleStreamContinuation> streamContinuation_;
};

} // namespace vocalith
