#include "Vocalith/AudioProcessing.hpp"

#include <algorithm>
#include <future>

#include "KestrowCore/Logging.hpp"
#include "Vocalith/AudioProcessor.hpp"

namespace vocalith {

std::optional<platform::coreml::MLMultiArray> AudioProcessing::padOrTrimAudio(const std::vector<float>& audioArray, std::int64_t startAt,
                                                                              std::int64_t toLength, bool /*saveSegment*/)
{
    const auto count = static_cast<std::int64_t>(audioArray.size());
    if (startAt < 0 || startAt >= count) {
        kestrow::Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    if (toLength <= 0) {
        kestrow::Logging::error("The window length must be positive");
        return std::nullopt;
    }
    const std::int64_t end = std::min(startAt + toLength, count);
    platform::coreml::MLMultiArray window({toLength}, platform::coreml::MLMultiArrayDataType::float32);
    // The array starts zero-filled, so only the samples are copied.
    std::copy(audioArray.begin() + startAt, audioArray.begin() + end, window.data<float>());
    return window;
}

platform::PCMBuffer AudioProcessing::loadAudioAsync(const std::string& audioFilePath)
{
    return std::async(std::launch::async, [audioFilePath] { return AudioProcessor().loadAudio(audioFilePath); }).get();
}

} // namespace vocalith
