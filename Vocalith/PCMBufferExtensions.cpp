/*
 * Copies audio frames between PCM buffers and puts channels and rates into the shape the resampler
 * takes. An append writes after the frames the buffer already holds and raises its frame length
 * last, so successive appends lie end to end.
 */
#include "Vocalith/PCMBufferExtensions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KestrowCore/Logging.hpp"

namespace vocalith {

bool appendContents(platform::PCMBuffer& buffer, const platform::PCMBuffer& source, std::int64_t startingFrame, std::uint32_t frameCount)
{
    if (!buffer.hasSameFormat(source)) {
        kestrow::Logging::debug("Format mismatch");
        return false;
    }
    if (startingFrame < 0 || static_cast<std::int64_t>(source.frameLength()) < startingFrame + static_cast<std::int64_t>(frameCount)) {
        kestrow::Logging::error("Insufficient audio in buffer");
        return false;
    }
    std::size_t count = frameCount;
    // With a capacity of 100, a length of 90 and a request for 20 frames, count becomes 10; a full
    // buffer gives 0 and the call still returns true.
    if (buffer.frameCapacity() < buffer.frameLength() + count) {
        kestrow::Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        count = buffer.frameCapacity() - buffer.frameLength();
    }
    const float* from = source.channelData(0) + startingFrame;
    std::copy_n(from, count, buffer.channelData(0) + buffer.frameLength());
    buffer.setFrameLength(buffer.frameLength() + count);
    return true;
}

std::vector<const float*> channelPointers(const platform::PCMBuffer& buffer)
{
    std::vector<const float*> pointers(static_cast<std::size_t>(buffer.channelCount()));
    for (int c = 0; c < buffer.channelCount(); ++c) {
        pointers[static_cast<std::size_t>(c)] = buffer.channelData(c);
    }
    return pointers;
}

std::optional<int> wholeRate(double rate)
{
    // The negated comparison also turns away NaN, which fails any ordering test. The range is
    // checked before the cast because converting a double outside int is undefined.
    if (!(rate >= 1.0) || rate > std::numeric_limits<int>::max() || std::floor(rate) != rate) {
        return std::nullopt;
    }
    return static_cast<int>(rate);
}

} // namespace vocalith
