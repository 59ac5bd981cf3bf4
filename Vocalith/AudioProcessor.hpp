#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Media/AudioFile.hpp"
#include "Platform/Media/AudioResampler.hpp"
#include "Platform/Media/PCMBuffer.hpp"
#include "Vocalith/AudioProcessing.hpp"
#include "Vocalith/SampleRange.hpp"

namespace vocalith {

class AudioFrameSink;

// The standard audio input. The file and array operations keep no state and
// may run on any thread, several at once; the instance holds only the state
// of live capture.
class AudioProcessor : public AudioProcessing {
public:
    static constexpr double kTargetSampleRate = 16000.0;
    // Span of one step of loadAudioAsFloatArray, in seconds.
    static constexpr double kSliceSeconds = 600.0;
    static constexpr std::size_t kArrayCopyChunk = 1024;
    static constexpr float kPeakFloor = 0.0001f;

    AudioProcessor() = default;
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
                                                         const AudioInputConfig::ChannelMode& channelMode) override;

    // The frames from startTime to endTime of an open file as a 16 kHz mono
    // buffer, read in chunks of maxReadFrameSize frames
    // (Constants::defaultAudioReadFrameSize when absent): taken as they are
    // when the file is 16 kHz mono, else each mixed to one channel and
    // resampled as one stream.
    [[nodiscard]] static platform::PCMBuffer loadAudio(platform::AudioFile& audioFile,
                                                       const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                                                       std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                                       std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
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
    // of kSliceSeconds. Errors as loadAudio(audioFilePath).
    [[nodiscard]] static std::vector<float>
    loadAudioAsFloatArray(const std::string& audioFilePath,
                          const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                          std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt);
    // Channel 0's valid frames, copied chunkSize at a time.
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

    // Live capture is not available in this build: the starts throw
    // WhisperError microphoneUnavailable; pausing and stopping without a
    // running capture do nothing.
    [[nodiscard]] std::vector<float> audioSamples() const override { return audioSamples_; }
    void purgeAudioSamples(std::int64_t keepingLast) override;
    [[nodiscard]] std::vector<float> relativeEnergy() const override;
    [[nodiscard]] std::int64_t relativeEnergyWindow() const override { return relativeEnergyWindow_; }
    void setRelativeEnergyWindow(std::int64_t window) override { relativeEnergyWindow_ = window; }
    void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) override;
    [[nodiscard]] AudioSampleStreamPair startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt) override;
    void pauseRecording() override {}
    void stopRecording() override {}
    void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) override;

    [[nodiscard]] bool isInputSuppressed() const noexcept { return isInputSuppressed_; }
    void setInputSuppressed(bool suppressed) noexcept { isInputSuppressed_ = suppressed; }

    // One record per captured buffer: relative energy, root mean square,
    // largest and smallest absolute sample.
    struct EnergyRecord {
        float rel = 0;
        float avg = 0;
        float max = 0;
        float min = 0;
        friend bool operator==(const EnergyRecord&, const EnergyRecord&) = default;
    };

private:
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

    std::vector<float> audioSamples_;
    std::vector<EnergyRecord> audioEnergy_;
    std::int64_t relativeEnergyWindow_ = 20;
    bool isInputSuppressed_ = false;
};

} // namespace vocalith
