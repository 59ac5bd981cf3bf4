#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Media/PCMBuffer.hpp"
#include "Vocalith/AudioInputConfig.hpp"
#include "Vocalith/RGBAImage.hpp"
#include "Vocalith/StageOutputTypes.hpp"

namespace vocalith {

// The system's identifier of an audio input device.
using AudioDeviceID = std::uint32_t;
// The samples of one file, or the error its loading raised.
using AudioLoadResult = std::variant<std::vector<float>, std::exception_ptr>;
// Receives the 16 kHz mono samples of every captured buffer.
using AudioBufferCallback = std::function<void(const std::vector<float>& samples)>;
// The live sample stream and its producer side (Vocalith/AudioSampleStream.hpp).
class AudioSampleStream;
class AudioSampleStreamContinuation;
using AudioSampleStreamPair = std::pair<std::shared_ptr<AudioSampleStream>, std::shared_ptr<AudioSampleStreamContinuation>>;

// The engine's audio input: files and sample arrays to 16 kHz mono samples and
// model windows, and live capture. AudioProcessor is the standard conformer;
// a configuration may supply another.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // A file's samples from startTime to endTime (seconds; the end of the file
    // when absent) as a 16 kHz mono buffer. Throws WhisperError.
    [[nodiscard]] virtual platform::PCMBuffer loadAudio(const std::string& audioFilePath,
                                                        const AudioInputConfig::ChannelMode& channelMode = AudioInputConfig::SumChannels{},
                                                        std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                                        std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) = 0;
    // Every file's samples (or its error), in the order of the paths; up to
    // concurrentWorkerCount files load at once (0 or less: all of them).
    [[nodiscard]] virtual std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>& audioPaths,
                                                                 const AudioInputConfig::ChannelMode& channelMode,
                                                                 std::int64_t concurrentWorkerCount = 0) = 0;
    // The window of toLength samples from startAt, zero-extended; absent (after
    // an error line) when startAt lies outside the samples. saveSegment has no
    // effect.
    [[nodiscard]] virtual std::optional<platform::coreml::MLMultiArray> padOrTrimAudio(const std::vector<float>& audioArray,
                                                                                       std::int64_t startAt = 0,
                                                                                       std::int64_t toLength = 480000,
                                                                                       bool saveSegment = false);

    // Live capture.
    [[nodiscard]] virtual std::vector<float> audioSamples() const = 0;
    // The store's length; override to spare the copy audioSamples makes.
    [[nodiscard]] virtual std::size_t audioSampleCount() const { return audioSamples().size(); }
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    [[nodiscard]] virtual std::vector<float> relativeEnergy() const = 0;
    [[nodiscard]] virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t window) = 0;
    virtual void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) = 0;
    [[nodiscard]] virtual AudioSampleStreamPair startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt, AudioBufferCallback callback = {}) = 0;

    // The same window as padOrTrimAudio, handed on as a stage value.
    [[nodiscard]] virtual std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& audioArray, std::int64_t startAt = 0,
                                                                            std::int64_t toLength = 480000) = 0;

    // Why padOrTrimAudio gives no window for these arguments (its error line),
    // none when it gives one. Callers that get no window name the cause with it.
    [[nodiscard]] static std::optional<std::string> windowFailure(std::size_t sampleCount, std::int64_t startAt, std::int64_t toLength);

    // AudioProcessor's loadAudio with every default, on the caller's thread;
    // its error passes on.
    [[nodiscard]] static platform::PCMBuffer loadAudioAsync(const std::string& audioFilePath);

    // The samples drawn as a width x height picture, row by row, each
    // sample's bits one pixel (alpha, red, green, blue from the top byte
    // down). Pixels past the last sample stay clear. Absent when a size is not
    // finite, truncates below 1 or makes too large a picture.
    [[nodiscard]] static std::optional<RGBAImage> createWaveformImage(const std::vector<float>& audio, double width, double height);
};

} // namespace vocalith
