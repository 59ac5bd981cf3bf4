/*
 * Provides the parts of the audio interface that need no particular implementation: cutting a
 * fixed-length model window out of samples, and drawing samples as an image. Both check their
 * arguments first and return nothing when these cannot be used.
 */
#include "Vocalith/AudioProcessing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "KestrowCore/Logging.hpp"

namespace vocalith {

std::optional<platform::coreml::MLMultiArray> AudioProcessing::padOrTrimAudio(const std::vector<float>& audioArray, std::int64_t startAt,
                                                                              std::int64_t toLength, bool /*saveSegment*/)
{
    if (const auto failure = windowFailure(audioArray.size(), startAt, toLength)) {
        kestrow::Logging::error(*failure);
        return std::nullopt;
    }
    const auto count = static_cast<std::int64_t>(audioArray.size());
    // With 500000 samples, startAt 480000 and toLength 480000, the end is 500000: 20000 samples
    // are copied and the remaining 460000 stay zero.
    const std::int64_t end = std::min(startAt + toLength, count);
    platform::coreml::MLMultiArray window({toLength}, platform::coreml::MLMultiArrayDataType::float32);
    // The array starts zero-filled, so only the samples are copied.
    std::copy(audioArray.begin() + startAt, audioArray.begin() + end, window.data<float>());
    return window;
}

std::optional<std::string> AudioProcessing::windowFailure(std::size_t sampleCount, std::int64_t startAt, std::int64_t toLength)
{
    // The sign is tested first, so the unsigned cast sees no negative value. An empty array fails
    // for every startAt, since even 0 is not below its size.
    if (startAt < 0 || static_cast<std::uint64_t>(startAt) >= sampleCount) {
        return "startIndex is outside the buffer size";
    }
    if (toLength <= 0) {
        return "The window length must be positive";
    }
    return std::nullopt;
}

std::optional<RGBAImage> AudioProcessing::createWaveformImage(const std::vector<float>& audio, double width, double height)
{
    // Sizes stay below 2^62 so that the size checks below cannot overflow.
    constexpr double kLargest = 4.0e18;
    // Casting a non-finite or too large double to an integer is undefined, and a size below 1
    // would become 0 and be divided by further down.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width >= kLargest || height >= kLargest) {
        return std::nullopt;
    }
    RGBAImage image{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), {}};
    const auto maxPixels = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 4);
    // Dividing the limit avoids a width times height product that could overflow; the limit is a
    // quarter of the largest size because a pixel takes four bytes.
    if (static_cast<std::uint64_t>(image.width) > maxPixels / static_cast<std::uint64_t>(image.height)) {
        return std::nullopt;
    }
    const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    image.pixels.assign(pixels * 4, 0);
    const std::size_t drawn = std::min(pixels, audio.size());
    for (std::size_t i = 0; i < drawn; ++i) {
        // Sample 1.0 has the bits 0x3F800000, so its pixel is red 128, green 0, blue 0, alpha 63.
        const auto bits = std::bit_cast<std::uint32_t>(audio[i]);
        std::uint8_t* pixel = image.pixels.data() + i * 4;
        pixel[0] = static_cast<std::uint8_t>(bits >> 16);
        pixel[1] = static_cast<std::uint8_t>(bits >> 8);
        pixel[2] = static_cast<std::uint8_t>(bits);
        pixel[3] = static_cast<std::uint8_t>(bits >> 24);
    }
    return image;
}

} // namespace vocalith
