#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/DecodingCache.hpp"
#include "Vocalith/DecodingInputs.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/DecodingProgressReporter.hpp"
#include "Vocalith/DecodingResult.hpp"
#include "Vocalith/LogitsFiltering.hpp"
#include "Vocalith/TokenSampling.hpp"
#include "Vocalith/WhisperMLModel.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

namespace vocalith {

// The seven arrays of one decoder step.
struct TextDecoderMLMultiArrayInputType {
    platform::coreml::MLMultiArray inputIds;
    platform::coreml::MLMultiArray cacheLength;
    platform::coreml::MLMultiArray keyCache;
    platform::coreml::MLMultiArray valueCache;
    platform::coreml::MLMultiArray kvCacheUpdateMask;
    platform::coreml::MLMultiArray encoderOutputEmbeds;
    platform::coreml::MLMultiArray decoderKeyPaddingMask;
};

// What one decoder step gives: the logits and this step's cache slices.
struct TextDecoderMLMultiArrayOutputType {
    std::optional<platform::coreml::MLMultiArray> logits{};
    std::optional<DecodingCache> cache{};
};

// The engine's text decoder stage. The encoder output handed to it is the
// audio encoder's multi-array. Operations that run a model block the calling
// (worker) thread and throw platform::CancellationError once `stop`
// is requested before a prediction.
class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    std::shared_ptr<WhisperTokenizer> tokenizer;
    // The optional prefill model; absent or unloaded means no prefill.
    std::shared_ptr<WhisperMLModel> prefillData;
    bool isModelMultilingual = false;
    // Extra filters, applied before the built-in ones.
    std::vector<std::shared_ptr<LogitsFiltering>> logitsFilters;

    // Dimensions read from the decoder model's description; absent without a
    // model or the feature.
    [[nodiscard]] virtual bool supportsWordTimestamps() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> logitsSize() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> windowSize() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> embedSize() const = 0;

    // One decoder step; absent without a model.
    virtual std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderMLMultiArrayInputType& input,
                                                                           std::stop_token stop = {}) = 0;

    // The reusable step inputs of one transcription, made from the model's
    // dimensions. Throws WhisperError (prepareDecoderInputsFailed) when one is
    // unknown.
    [[nodiscard]] virtual std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<std::int64_t>& prompt);

    // Builds the window's initial prompt from the options, fills the cache
    // from the prefill model when allowed, and sets the cache length and the
    // masks. Returns the same record.
    virtual DecodingInputsType& prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                                     std::stop_token stop = {});

    // The prefill model's caches of the task and language tokens; absent
    // without a loaded prefill model.
    virtual std::optional<DecodingCache> prefillKVCache(const platform::coreml::MLMultiArray& task,
                                                        const platform::coreml::MLMultiArray& language, std::stop_token stop = {});

    // Decodes one window into tokens and a result with its fallback verdict.
    virtual DecodingResult decodeText(const platform::coreml::MLMultiArray& encoderOutput, DecodingInputsType& inputs,
                                      TokenSampling& sampler, const DecodingOptions& options, const TranscriptionCallback& callback = {},
                                      std::stop_token stop = {}) = 0;

    // The spoken language of a window from one step after start of transcript.
    virtual DecodingResult detectLanguage(const platform::coreml::MLMultiArray& encoderOutput, DecodingInputsType& inputs,
                                          TokenSampling& sampler, const DecodingOptions& options, float temperature,
                                          std::stop_token stop = {}) = 0;

    // Copies the positions of key and value slices [1, E, 1, n] into caches
    // [1, E, 1, S] from cache position insertAtIndex on; each array is read
    // with its own strides. Positions past the cache are left out.
    static void updateKVCache(platform::coreml::MLMultiArray& keyTensor, const platform::coreml::MLMultiArray& keySlice,
                              platform::coreml::MLMultiArray& valueTensor, const platform::coreml::MLMultiArray& valueSlice,
                              std::int64_t insertAtIndex);

    // Copies one step's alignment row [1, W] into row insertAtIndex + 1 of the
    // alignment weights [S, W]; a row past the end is left out.
    static void updateAlignmentWeights(platform::coreml::MLMultiArray& alignmentTensor,
                                       const platform::coreml::MLMultiArray& alignmentSlice, std::int64_t insertAtIndex);

protected:
    TextDecoding() = default;
    TextDecoding(const TextDecoding&) = default;
    TextDecoding& operator=(const TextDecoding&) = default;

private:
    [[nodiscard]] std::vector<std::int64_t> initialPrompt(const DecodingOptions& options, std::int64_t languageToken,
                                                          std::int64_t taskToken) const;
    void prefillCache(DecodingInputs& inputs, std::int64_t languageToken, std::int64_t taskToken, std::stop_token stop);
};

} // namespace vocalith
