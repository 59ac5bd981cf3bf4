#pragma once

#include <cstdint>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/DecodingInputsType.hpp"

namespace vocalith {

// The text decoder's model inputs with its key/value caches, kept across the
// steps of one window and reset before the next. Shared by reference between
// the transcription task and the decoder; it takes no lock, one task uses it
// at a time. As the decoder prepares them (E = kvCacheEmbedDim,
// L = kvCacheMaxSequenceLength, W = windowSize):
class DecodingInputs : public DecodingInputsType {
public:
    DecodingInputs(std::vector<std::int64_t> initialPrompt, platform::coreml::MLMultiArray inputIds,
                   platform::coreml::MLMultiArray cacheLength, platform::coreml::MLMultiArray keyCache,
                   platform::coreml::MLMultiArray valueCache, platform::coreml::MLMultiArray alignmentWeights,
                   platform::coreml::MLMultiArray kvCacheUpdateMask, platform::coreml::MLMultiArray decoderKeyPaddingMask,
                   platform::coreml::MLMultiArray prefillKeyCache, platform::coreml::MLMultiArray prefillValueCache);

    // initialPrompt, inputIds and cacheLength come from DecodingInputsType.
    // [1, E, 1, L] Float16: self-attention keys and values.
    platform::coreml::MLMultiArray keyCache;
    platform::coreml::MLMultiArray valueCache;
    // [L, W] Float16: per-token cross-attention weights for word timing.
    platform::coreml::MLMultiArray alignmentWeights;
    // [1, L] Int32, one-hot: the cache position the next step writes.
    platform::coreml::MLMultiArray kvCacheUpdateMask;
    // [1, L] Float16, additive: 0 for usable positions, -10000 for empty ones.
    platform::coreml::MLMultiArray decoderKeyPaddingMask;
    // [1, E, 1, L] Float16: keys and values from the prefill model.
    platform::coreml::MLMultiArray prefillKeyCache;
    platform::coreml::MLMultiArray prefillValueCache;

    // Prepares the masks and the cache length for a window whose first
    // `prefilledCacheSize` cache positions are filled: the update mask is 1
    // only at min(prefilledCacheSize, maxTokenContext - 1), the padding mask 0
    // up to and including prefilledCacheSize and -10000 after it, over the
    // first `maxTokenContext` positions. A context longer than the masks is
    // cut to their length (a sample length above the decoder's cache must not
    // write past it), a negative one counts as 0. Caches, prompt and input
    // ids are left alone.
    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override;
};

} // namespace vocalith
