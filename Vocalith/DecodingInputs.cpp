/*
 * Holds the arrays a decoder step works on and brings the cache length and the two masks back to a
 * window's starting state. The constructor only moves the arrays into place, so the masks are not
 * set up until reset has run. Old cache entries are not erased between windows; the padding mask
 * hides them instead.
 */
#include "Vocalith/DecodingInputs.hpp"

#include <algorithm>
#include <utility>

namespace vocalith {

DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, platform::coreml::MLMultiArray inputIds,
                               platform::coreml::MLMultiArray cacheLength, platform::coreml::MLMultiArray keyCache,
                               platform::coreml::MLMultiArray valueCache, platform::coreml::MLMultiArray alignmentWeights,
                               platform::coreml::MLMultiArray kvCacheUpdateMask, platform::coreml::MLMultiArray decoderKeyPaddingMask,
                               platform::coreml::MLMultiArray prefillKeyCache, platform::coreml::MLMultiArray prefillValueCache)
    : DecodingInputsType(std::move(initialPrompt), std::move(inputIds), std::move(cacheLength)),
      keyCache(std::move(keyCache)),
      valueCache(std::move(valueCache)),
      alignmentWeights(std::move(alignmentWeights)),
      kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)),
      prefillKeyCache(std::move(prefillKeyCache)),
      prefillValueCache(std::move(prefillValueCache))
{
}

void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext)
{
    cacheLength.setValue(0, static_cast<double>(prefilledCacheSize));

    // The shorter mask sets the limit, because the loop writes both at the same index.
    const auto capacity = static_cast<std::int64_t>(std::min(kvCacheUpdateMask.count(), decoderKeyPaddingMask.count()));
    const std::int64_t positions = std::clamp<std::int64_t>(maxTokenContext, 0, capacity);
    // With prefilledCacheSize 3 and maxTokenContext 6 the update mask ends as 0 0 0 1 0 0 and the
    // padding mask as 0 0 0 0 -10000 -10000.
    for (std::int64_t b = 0; b < positions; ++b) {
        const auto index = static_cast<std::size_t>(b);
        if (b > prefilledCacheSize) {
            decoderKeyPaddingMask.setValue(index, -10000.0);
            kvCacheUpdateMask.setValue(index, 0.0);
        } else {
            decoderKeyPaddingMask.setValue(index, 0.0);
            // Moves the single 1 one place on by clearing the place before it. Index 0 has none,
            // and index - 1 would wrap around there because the type is unsigned.
            if (b >= 1) {
                kvCacheUpdateMask.setValue(index - 1, 0.0);
            }
            kvCacheUpdateMask.setValue(index, 1.0);
        }
    }
}

} // namespace vocalith
