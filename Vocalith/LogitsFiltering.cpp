/*
 * Writes minus infinity into logits for the filters, which leaves those tokens no probability in a
 * softmax. Scattered positions and contiguous ranges have a function each, and both take the
 * vocabulary size from the last dimension.
 */
#include "Vocalith/LogitsFiltering.hpp"

#include <algorithm>
#include <limits>

#include "KestrowCore/MLMultiArrayExtensions.hpp"

namespace vocalith::LogitsFilterSupport {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// An array without dimensions counts as size 0, so no position is in range.
std::int64_t vocabularySize(const platform::coreml::MLMultiArray& logits) { return logits.shape().empty() ? 0 : logits.shape().back(); }

} // namespace

void suppress(platform::coreml::MLMultiArray& logits, std::span<const std::int64_t> positions)
{
    const std::int64_t size = vocabularySize(logits);
    // Neighbouring tokens may lie apart in memory: with a stride of 2, position 3 is element 6.
    const std::int64_t stride = logits.strides().empty() ? 1 : logits.strides().back();
    float* values = logits.data<float>();
    for (const std::int64_t position : positions) {
        if (position >= 0 && position < size) {
            values[position * stride] = minusInfinity;
        }
    }
}

void suppressRange(platform::coreml::MLMultiArray& logits, std::int64_t begin, std::int64_t end)
{
    const std::int64_t size = vocabularySize(logits);
    // The clamped begin is the lower bound for end, so begin 8 and end 3 in a vocabulary of 10
    // become the empty range 8 ..< 8.
    begin = std::clamp<std::int64_t>(begin, 0, size);
    end = std::clamp<std::int64_t>(end, begin, size);
    kestrow::fillLastDimension(logits, begin, end, minusInfinity);
}

} // namespace vocalith::LogitsFilterSupport
