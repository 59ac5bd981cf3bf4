/*
 * Reads audio files into mono samples at the target rate, either as one buffer or as a plain
 * array. The different loaders end in the one that writes to a sink: it turns times into frames,
 * then copies the frames directly when the file already has the right format or resamples them
 * otherwise. The array loader calls it slice by slice with a sink that appends to a single vector.
 * Failures to open or read a file come out as WhisperError, while a requested stop raises a
 * cancellation error from the sink.
 */
#include "Vocalith/AudioProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "KestrowCore/BoundedWorkers.hpp"
#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Vocalith/AudioFrameSink.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

// A file's length and every frame count must stay below 2^32 frames.
constexpr std::int64_t kFrameLimit = std::int64_t{1} << 32;

std::string number(double value) { return kestrow::detail::describe(value); }

platform::AudioFile openAudioFile(const std::string& path)
{
    std::error_code ignored;
    // The error_code form does not throw when the path cannot be examined; such a path is reported
    // as not existing.
    if (!std::filesystem::exists(path, ignored)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    }
    try {
        return platform::AudioFile::open(path);
    } catch (const platform::MediaError& error) {
        throw WhisperError::loadAudioFailed(error.what());
    }
}

// The frame at a time, truncated towards zero; the time must be finite and
// its frame fit 64 bits.
std::int64_t frameAt(double seconds, double rate, const platform::AudioFile& file)
{
    // For example, 1.5 s at 44100 Hz is frame 66150.
    const double frame = seconds * rate;
    if (!std::isfinite(frame) || std::fabs(frame) >= 9.0e18) {
        throw WhisperError::loadAudioFailed("The time " + number(seconds) + " s lies outside the audio of " + file.url().string());
    }
    return static_cast<std::int64_t>(frame);
}

// The limit also lets loadAudio narrow a frame count to 32 bits without loss.
void checkLength(const platform::AudioFile& file)
{
    if (file.length() >= kFrameLimit) {
        throw WhisperError::loadAudioFailed("The audio of " + file.url().string() + " is too long: " + std::to_string(file.length()) +
                                            " frames, at most 4294967295 are read");
    }
}

void logBuffer(const char* what, double rate, std::int64_t channels, std::int64_t frames)
{
    kestrow::Logging::debug(std::string(what) + " - Sample Rate: " + number(rate) + " Hz, Channel Count: " + std::to_string(channels) +
                            ", Frame Length: " + std::to_string(frames) + ", Duration: " + number(static_cast<double>(frames) / rate) +
                            "s");
}

// Appends every read's frames to one array; a requested stop ends the read
// at the next chunk.
class ArraySink final : public AudioFrameSink {
public:
    // The vector is held by reference and must outlive the sink.
    ArraySink(std::vector<float>& samples, std::stop_token stop) : samples_(samples), stop_(std::move(stop)) {}
    // The array grows as frames come; its caller reserves it for all reads at once.
    void prepare(double, int, std::size_t) override {}
    void append(std::span<const float> frames) override
    {
        // Tested before the insert, so the chunk that meets a stop request adds nothing.
        platform::CancellationError::throwIfRequested(stop_);
        samples_.insert(samples_.end(), frames.begin(), frames.end());
    }

private:
    std::vector<float>& samples_;
    std::stop_token stop_;
};

} // namespace

void AudioProcessor::readFrames(platform::AudioFile& audioFile, platform::PCMBuffer& buffer, std::size_t frameCount)
{
    // Media errors are logged and turned into the engine's own error type here; other exceptions
    // pass through.
    try {
        audioFile.read(buffer, frameCount);
    } catch (const platform::MediaError& error) {
        kestrow::Logging::error(std::string("Error reading audio file: ") + error.what());
        throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
    }
}

platform::PCMBuffer AudioProcessor::loadAudio(const std::string& audioFilePath, const AudioInputConfig::ChannelMode& channelMode,
                                              std::optional<double> startTime, std::optional<double> endTime,
                                              std::optional<std::uint32_t> maxReadFrameSize)
{
    platform::AudioFile file = openAudioFile(audioFilePath);
    return loadAudio(file, channelMode, startTime, endTime, maxReadFrameSize);
}

platform::PCMBuffer AudioProcessor::loadAudio(platform::AudioFile& audioFile, const AudioInputConfig::ChannelMode& channelMode,
                                              std::optional<double> startTime, std::optional<double> endTime,
                                              std::optional<std::uint32_t> maxReadFrameSize)
{
    PCMBufferSink sink;
    (void)loadAudio(audioFile, channelMode, startTime, endTime, maxReadFrameSize, sink);
    return std::move(sink).take();
}

std::size_t AudioProcessor::loadAudio(platform::AudioFile& audioFile, const AudioInputConfig::ChannelMode& channelMode,
                                      std::optional<double> startTime, std::optional<double> endTime,
                                      std::optional<std::uint32_t> maxReadFrameSize, AudioFrameSink& sink)
{
    checkLength(audioFile);
    const double rate = audioFile.sampleRate();
    const std::int64_t length = audioFile.length();
    const std::int64_t startFrame = frameAt(startTime.value_or(0.0), rate, audioFile);
    // The end is cut to the file's length but the start is not. In a 160000-frame file at 16000
    // Hz, a start of 12 s is frame 192000, the count becomes -32000 and the next check throws. A
    // start equal to the end passes with a count of 0.
    const std::int64_t endFrame = endTime ? std::min(length, frameAt(*endTime, rate, audioFile)) : length;
    const std::int64_t frameCount = endFrame - startFrame;
    if (startFrame < 0 || frameCount < 0) {
        throw WhisperError::loadAudioFailed("No audio between frames " + std::to_string(startFrame) + " and " + std::to_string(endFrame) +
                                            " of " + audioFile.url().string());
    }
    const std::uint32_t readSize = maxReadFrameSize.value_or(defaultReadFrameCount(audioFile.channelCount()));
    // A size of 0 can come from the caller alone, as the default is at least 1.
    if (readSize == 0) {
        throw WhisperError::loadAudioFailed("Audio is read in chunks of at least one frame");
    }
    // The position is set on every call, so one open file can serve several ranges whatever was
    // read from it before.
    audioFile.setFramePosition(startFrame);

    std::size_t frames = 0;
    // A file that already has the target rate and one channel needs neither mixing nor resampling,
    // so channelMode plays no part on this path.
    if (rate == kTargetSampleRate && audioFile.channelCount() == 1) {
        frames = readDirectly(audioFile, static_cast<std::size_t>(frameCount), readSize, sink);
    } else {
        try {
            // The narrowing cast is exact: the count is not negative here and is at most the
            // file's length, which checkLength keeps below 2^32.
            frames = resampleFile(audioFile, kTargetSampleRate, 1, channelMode, static_cast<std::uint32_t>(frameCount), readSize, sink);
        } catch (const WhisperError& error) {
            // A processing failure is reported as a load failure with its message kept; the other
            // kinds already describe themselves and pass on unchanged.
            if (error.kind() != WhisperError::Case::audioProcessingFailed) {
                throw;
            }
            throw WhisperError::loadAudioFailed("Failed to process audio buffer: " + error.message());
        }
    }
    logBuffer("Audio source details", rate, audioFile.channelCount(), length);
    logBuffer("Audio buffer details", kTargetSampleRate, 1, static_cast<std::int64_t>(frames));
    kestrow::Logging::logCurrentMemoryUsage("After loadAudio function");
    return frames;
}

std::uint32_t AudioProcessor::defaultReadFrameCount(int channelCount)
{
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(channelCount, 1)) * sizeof(float);
    // The byte budget is shared among the channels: a stereo frame takes 8 bytes, so a budget of
    // 8000 bytes would give 1000 frames. The outer maximum keeps the result at one frame or more,
    // even when a single frame exceeds the budget.
    return static_cast<std::uint32_t>(std::max<std::size_t>(Constants::defaultAudioReadBytes / frameBytes, 1));
}

std::size_t AudioProcessor::readDirectly(platform::AudioFile& audioFile, std::size_t frameCount, std::uint32_t maxReadFrameSize,
                                         AudioFrameSink& sink)
{
    std::optional<platform::PCMBuffer> chunk;
    try {
        // The sink is prepared for the whole range before any frame is read, and a standard
        // exception it throws here is replaced by the load error below.
        sink.prepare(audioFile.sampleRate(), 1, frameCount);
        // The chunk is no larger than the range itself, so a short read does not allocate the full
        // read size.
        chunk.emplace(audioFile.sampleRate(), 1, std::min<std::size_t>(frameCount, maxReadFrameSize));
    } catch (const std::exception&) {
        throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    }
    std::size_t frames = 0;
    while (frames < frameCount) {
        // With 2500 frames to read and a chunk of 1000, the loop asks for 1000, 1000 and 500.
        const std::size_t wanted = std::min(frameCount - frames, chunk->frameCapacity());
        readFrames(audioFile, *chunk, wanted);
        sink.append(chunk->channel(0));
        frames += chunk->frameLength();
        // A file may hold fewer frames than its length promised. Leaving on a short read keeps
        // what was delivered, and without it a read of 0 frames would repeat forever.
        if (chunk->frameLength() < wanted) {
            break; // the end of the track
        }
    }
    return frames;
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& audioFilePath, const AudioInputConfig::ChannelMode& channelMode,
                                                         std::optional<double> startTime, std::optional<double> endTime,
                                                         std::stop_token stop)
{
    platform::AudioFile file = openAudioFile(audioFilePath);
    checkLength(file);
    const double duration = static_cast<double>(file.length()) / file.sampleRate();
    double start = startTime.value_or(0.0);
    // The end is cut to the duration, so a start at or past it skips the loop and gives an empty
    // array, where loadAudio would throw for a start past the end.
    const double end = std::min(duration, endTime.value_or(duration));

    std::vector<float> result;
    if (start < end) {
        // Reserved whole, so the result never holds two copies while it grows.
        result.reserve(static_cast<std::size_t>(std::ceil((end - start) * kTargetSampleRate)) + 1);
    }
    // Each slice's frames go straight into the result: a buffer per slice
    // would add a slice's worth to the peak memory.
    ArraySink sink(result, std::move(stop));
    // The file is opened once and read in consecutive slices. With slices of 30 s, a recording of
    // 70 s would be read as 0 to 30, 30 to 60 and 60 to 70.
    while (start < end) {
        const double sliceEnd = std::min(end, start + kSliceSeconds);
        (void)loadAudio(file, channelMode, start, sliceEnd, std::nullopt, sink);
        // The next slice starts from the very value that ended this one, so both truncate to the
        // same frame and no frame is lost or read twice at the seam.
        start = sliceEnd;
    }
    return result;
}

std::vector<float> AudioProcessor::convertBufferToArray(const platform::PCMBuffer& buffer, std::size_t chunkSize)
{
    if (chunkSize == 0) {
        throw std::invalid_argument("The copy chunk must hold at least one sample");
    }
    // Channel 0 alone is copied, so a buffer with more channels has to be mixed down beforehand.
    const auto samples = buffer.channel(0);
    return std::vector<float>(samples.begin(), samples.end());
}

std::vector<AudioLoadResult> AudioProcessor::loadAudio(const std::vector<std::string>& audioPaths,
                                                       const AudioInputConfig::ChannelMode& channelMode, std::int64_t concurrentWorkerCount)
{
    // The list gets its full size before the workers start, so storing an entry does not move the
    // others and needs no lock. A negative worker count is raised to 0, which stands for no limit.
    std::vector<AudioLoadResult> results(audioPaths.size());
    // Each worker writes its own entry; a file's error stays in its entry.
    kestrow::BoundedWorkers::forEachIndex(audioPaths.size(), static_cast<std::size_t>(std::max<std::int64_t>(concurrentWorkerCount, 0)),
                                          [&](std::size_t index) {
                                              // Catching everything keeps one unreadable file from
                                              // ending the whole batch; the caller finds the
                                              // exception at that path's index.
                                              try {
                                                  results[index] = loadAudioAsFloatArray(audioPaths[index], channelMode);
                                              } catch (...) {
                                                  results[index] = std::current_exception();
                                              }
                                          });
    return results;
}

std::optional<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& audioArray, std::int64_t startAt,
                                                                  std::int64_t toLength)
{
    // The call is virtual, so a subclass that overrides padOrTrimAudio changes this result too.
    // When there is no window, the reason has already been logged by the default version.
    auto window = padOrTrimAudio(audioArray, startAt, toLength);
    if (!window) {
        return std::nullopt;
    }
    return AudioProcessorOutputType(std::move(*window));
}

// The interface's loader runs this implementation, so it is defined here and
// AudioProcessing.cpp stays below AudioProcessor.
platform::PCMBuffer AudioProcessing::loadAudioAsync(const std::string& audioFilePath) { return AudioProcessor().loadAudio(audioFilePath); }

} // namespace vocalith
