// AudioProcessor's conversions: chunked resampling of a file, resampling of
// one buffer, mixing to one channel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Vocalith/AudioFrameSink.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/PCMBufferExtensions.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {
namespace {

// Input frames on each side of a range that the resampler also sees: its
// filter reaches far less than this across an edge.
constexpr std::int64_t kResamplerContextFrames = 1024;

// Hands the sink what the converter just produced, leaving out the first
// `skip` frames (the context before the range) and what lies beyond the
// `room` left (the context after it).
void passConverted(AudioFrameSink& sink, const platform::AudioResampler& converter, std::size_t produced, std::int64_t& skip,
                   std::size_t& room)
{
    const auto skipped = static_cast<std::size_t>(std::min<std::int64_t>(skip, static_cast<std::int64_t>(produced)));
    skip -= static_cast<std::int64_t>(skipped);
    const std::size_t count = std::min(produced - skipped, room);
    room -= count;
    sink.append(converter.output(0).subspan(skipped, count));
}

// Fills the buffer from its frame length on with what the converter produced, as far as it holds.
void fillFrom(platform::PCMBuffer& buffer, const platform::AudioResampler& converter, std::size_t produced)
{
    const std::size_t count = std::min(produced, buffer.frameCapacity() - buffer.frameLength());
    for (int c = 0; c < buffer.channelCount(); ++c) {
        std::copy_n(converter.output(c).data(), count, buffer.channelData(c) + buffer.frameLength());
    }
    buffer.setFrameLength(buffer.frameLength() + count);
}

float peakMagnitude(const float* samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak;
}

// The channels sumChannels adds: the listed ones inside the buffer (duplicates
// kept), all of them without a list; empty when a list names none inside.
std::vector<int> summedChannels(const AudioInputConfig::SumChannels& mode, int channelCount)
{
    std::vector<int> used;
    if (mode.channels && !mode.channels->empty()) {
        for (const auto index : *mode.channels) {
            if (index >= 0 && index < channelCount) {
                used.push_back(static_cast<int>(index));
            }
        }
        return used;
    }
    for (int c = 0; c < channelCount; ++c) {
        used.push_back(c);
    }
    return used;
}

// Adds the channels into `mono` and rescales the sum to the loudest channel's peak.
void sumAndRescale(const platform::PCMBuffer& buffer, const std::vector<int>& used, float* mono)
{
    const std::size_t n = buffer.frameLength();
    float channelPeak = 0.0f;
    for (const int c : used) {
        channelPeak = std::max(channelPeak, peakMagnitude(buffer.channelData(c), n));
        const float* samples = buffer.channelData(c);
        for (std::size_t i = 0; i < n; ++i) {
            mono[i] += samples[i];
        }
    }
    const float scale = channelPeak / std::max(AudioProcessor::kPeakFloor, peakMagnitude(mono, n));
    for (std::size_t i = 0; i < n; ++i) {
        mono[i] *= scale;
    }
}

// What a failed step reports: its own text, then the cause it met.
std::string failedStep(std::string_view step, std::string_view cause) { return std::string(step) + ": " + std::string(cause); }

// A one-channel buffer with the buffer's rate and capacity. Throws
// WhisperError audioProcessingFailed "Failed to create mono buffer.: {cause}".
platform::PCMBuffer makeMonoBuffer(const platform::PCMBuffer& buffer)
{
    try {
        return platform::PCMBuffer(buffer.sampleRate(), 1, buffer.frameCapacity());
    } catch (const std::exception& error) {
        throw WhisperError::audioProcessingFailed(failedStep("Failed to create mono buffer.", error.what()));
    }
}

// Writes the buffer's channels, mixed by the mode, into `mono` (one channel,
// capacity at least the buffer's frame length), which may be reused between calls.
void mixToMono(const platform::PCMBuffer& buffer, const AudioInputConfig::ChannelMode& mode, platform::PCMBuffer& mono)
{
    const std::size_t n = buffer.frameLength();
    mono.setFrameLength(n);
    float* out = mono.channelData(0);
    if (const auto* specific = std::get_if<AudioInputConfig::SpecificChannel>(&mode)) {
        const bool inside = specific->channel >= 0 && specific->channel < buffer.channelCount();
        std::copy_n(buffer.channelData(inside ? static_cast<int>(specific->channel) : 0), n, out);
        return;
    }
    const auto used = summedChannels(std::get<AudioInputConfig::SumChannels>(mode), buffer.channelCount());
    if (used.empty()) {
        std::copy_n(buffer.channelData(0), n, out);
        kestrow::Logging::debug("No valid channel indices provided, defaulting to first channel");
        return;
    }
    // The sum starts from zero, as in a fresh buffer.
    std::fill_n(out, n, 0.0f);
    sumAndRescale(buffer, used, out);
}

} // namespace

std::optional<platform::PCMBuffer> AudioProcessor::resampleAudio(platform::AudioFile& audioFile, double toSampleRate,
                                                                 std::uint32_t channelCount,
                                                                 const AudioInputConfig::ChannelMode& channelMode,
                                                                 std::optional<std::uint32_t> frameCount, std::uint32_t maxReadFrameSize)
{
    PCMBufferSink sink;
    if (!resampleAudio(audioFile, toSampleRate, channelCount, channelMode, frameCount, maxReadFrameSize, sink)) {
        return std::nullopt;
    }
    return std::move(sink).take();
}

std::optional<std::size_t> AudioProcessor::resampleAudio(platform::AudioFile& audioFile, double toSampleRate, std::uint32_t channelCount,
                                                         const AudioInputConfig::ChannelMode& channelMode,
                                                         std::optional<std::uint32_t> frameCount, std::uint32_t maxReadFrameSize,
                                                         AudioFrameSink& sink)
{
    try {
        return resampleFile(audioFile, toSampleRate, channelCount, channelMode, frameCount, maxReadFrameSize, sink);
    } catch (const WhisperError& error) {
        if (error.kind() != WhisperError::Case::audioProcessingFailed) {
            throw;
        }
        kestrow::Logging::error(error.message());
        return std::nullopt;
    }
}

std::size_t AudioProcessor::resampleFile(platform::AudioFile& audioFile, double toSampleRate, std::uint32_t channelCount,
                                         const AudioInputConfig::ChannelMode& channelMode, std::optional<std::uint32_t> frameCount,
                                         std::uint32_t maxReadFrameSize, AudioFrameSink& sink)
{
    const double rate = audioFile.sampleRate();
    const std::int64_t startFrame = audioFile.framePosition();
    const std::int64_t count = frameCount ? std::int64_t{*frameCount} : audioFile.length();
    const std::int64_t endFrame = std::min(startFrame + count, audioFile.length() + 1);
    const auto outputRate = wholeRate(toSampleRate);
    const auto inputRate = wholeRate(rate);
    if (!outputRate || !inputRate || channelCount == 0 || maxReadFrameSize == 0) {
        throw WhisperError::audioProcessingFailed(
            failedStep("Failed to create output audio format",
                       "from " + kestrow::detail::describe(rate) + " Hz to " + kestrow::detail::describe(toSampleRate) + " Hz, " +
                           std::to_string(channelCount) + " channels, chunks of " + std::to_string(maxReadFrameSize) + " frames"));
    }
    const double duration = static_cast<double>(count) / rate;
    kestrow::Logging::debug("Resampling " + platform::formatC("%.2f", duration) + " seconds of audio");

    // Frame counts and the output capacity are 32-bit.
    const double capacity = std::floor(toSampleRate * duration);
    std::optional<platform::PCMBuffer> readBuffer;
    std::optional<platform::AudioResampler> converter;
    try {
        if (count < 0 || count > std::numeric_limits<std::uint32_t>::max() || !(capacity <= std::numeric_limits<std::uint32_t>::max())) {
            throw std::length_error("frame count");
        }
        sink.prepare(toSampleRate, static_cast<int>(channelCount), static_cast<std::size_t>(capacity));
        readBuffer.emplace(rate, audioFile.channelCount(), maxReadFrameSize);
        converter.emplace(*inputRate, 1, *outputRate, static_cast<int>(channelCount));
    } catch (const std::exception& error) {
        throw WhisperError::audioProcessingFailed(failedStep("Failed to create output buffer", error.what()));
    }
    if (startFrame >= endFrame) {
        return 0;
    }
    // One mixing buffer for every chunk; a mono file's chunks go to the converter as read.
    std::optional<platform::PCMBuffer> mono;
    if (readBuffer->channelCount() > 1) {
        try {
            mono = makeMonoBuffer(*readBuffer);
        } catch (const WhisperError& error) {
            throw WhisperError::audioProcessingFailed(failedStep("Failed to process audio channels", error.message()));
        }
    }
    // One converter for the whole range, each chunk fed once, so that no
    // chunk's edge repeats or loses audio. It also sees some context on both
    // sides (a whole number of output frames' worth before the range), so a
    // range converted on its own, as a slice of a longer read is, matches the
    // same frames of a conversion of the whole file.
    const int common = std::gcd(*inputRate, *outputRate);
    const std::int64_t step = *inputRate / common;
    const std::int64_t context = (kResamplerContextFrames + step - 1) / step * step;
    const std::int64_t lead = std::min(startFrame, context) / step * step;
    std::int64_t skip = lead / step * (*outputRate / common);
    const std::int64_t readEnd = std::min(endFrame + context, audioFile.length());
    audioFile.setFramePosition(startFrame - lead);
    std::size_t room = static_cast<std::size_t>(capacity);
    while (room > 0) {
        const std::int64_t position = audioFile.framePosition();
        const std::int64_t framesToRead = std::min<std::int64_t>(readEnd - position, maxReadFrameSize);
        kestrow::Logging::debug("Resampling " + platform::formatC("%.2f", static_cast<double>(position) / rate) + "s - " +
                                platform::formatC("%.2f", static_cast<double>(position + framesToRead) / rate) + "s");
        readFrames(audioFile, *readBuffer, static_cast<std::size_t>(std::max<std::int64_t>(framesToRead, 0)));
        if (mono) {
            mixToMono(*readBuffer, channelMode, *mono);
        }
        const platform::PCMBuffer& chunk = mono ? *mono : *readBuffer;
        // The end of the range, or of the track: the converter gives what it holds.
        const bool last = readBuffer->frameLength() == 0 || position + framesToRead >= readEnd;
        try {
            passConverted(sink, *converter, converter->convert(channelPointers(chunk), chunk.frameLength()), skip, room);
            if (last) {
                passConverted(sink, *converter, converter->flush(), skip, room);
            }
        } catch (const platform::MediaError& error) {
            throw WhisperError::audioProcessingFailed(failedStep("Failed to resample audio chunk", error.what()));
        }
        if (last) {
            break;
        }
    }
    return static_cast<std::size_t>(capacity) - room;
}

std::optional<platform::PCMBuffer> AudioProcessor::resampleAudio(const platform::PCMBuffer& buffer, double toSampleRate,
                                                                 std::uint32_t channelCount)
{
    const auto outputRate = wholeRate(toSampleRate);
    const auto inputRate = wholeRate(buffer.sampleRate());
    if (!outputRate || channelCount == 0) {
        kestrow::Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    std::optional<platform::AudioResampler> converter;
    try {
        if (inputRate) {
            converter.emplace(*inputRate, buffer.channelCount(), *outputRate, static_cast<int>(channelCount));
        }
    } catch (const platform::MediaError& error) {
        kestrow::Logging::error(failedStep("Failed to create audio converter", error.what()));
        return std::nullopt;
    }
    if (!converter) {
        kestrow::Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    try {
        return resampleBuffer(buffer, *converter);
    } catch (const WhisperError& error) {
        kestrow::Logging::error("Failed to resample buffer: " + error.message());
        return std::nullopt;
    }
}

platform::PCMBuffer AudioProcessor::resampleBuffer(const platform::PCMBuffer& buffer, platform::AudioResampler& converter)
{
    double capacity = static_cast<double>(buffer.frameLength()) * converter.outputRate() / converter.inputRate();
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        kestrow::Logging::debug("Rounding buffer frame capacity from " + kestrow::detail::describe(capacity) + " to " +
                                kestrow::detail::describe(rounded) + " to better fit new sample rate");
        capacity = rounded;
    }
    std::optional<platform::PCMBuffer> converted;
    try {
        if (!(capacity <= std::numeric_limits<std::uint32_t>::max())) {
            throw std::length_error("capacity");
        }
        converted.emplace(converter.outputRate(), converter.outputChannels(), static_cast<std::size_t>(capacity));
    } catch (const std::exception&) {
        throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    }
    try {
        // The buffer is fed once and the converter flushed: its delay holds
        // the last frames, which a second feed would bury under repeated audio.
        fillFrom(*converted, converter, converter.convert(channelPointers(buffer), buffer.frameLength()));
        fillFrom(*converted, converter, converter.flush());
    } catch (const platform::MediaError& error) {
        throw WhisperError::audioProcessingFailed(std::string("Error converting audio: ") + error.what());
    }
    return std::move(*converted);
}

std::optional<platform::PCMBuffer> AudioProcessor::convertToMono(const platform::PCMBuffer& buffer,
                                                                 const AudioInputConfig::ChannelMode& mode)
{
    if (buffer.channelCount() < 2) {
        return buffer;
    }
    try {
        auto mono = makeMonoBuffer(buffer);
        mixToMono(buffer, mode, mono);
        return mono;
    } catch (const WhisperError& error) {
        kestrow::Logging::error(error.message());
        return std::nullopt;
    }
}

} // namespace vocalith
