#pragma once

#include <memory>

#include "KestrowCore/ConcurrencyUtilities.hpp"
#include "Vocalith/LanguageLogitsFilter.hpp"
#include "Vocalith/TextDecoding.hpp"

namespace vocalith {

// The text decoder over the "TextDecoder" model: one prediction per token,
// the key/value cache updated in place. One decoder serves concurrent windows,
// each with its own DecodingInputs.
class TextDecoder : public TextDecoding, public WhisperMLModel {
public:
    TextDecoder() = default;
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Early-stop flags of the windows being decoded, keyed per window.
    kestrow::EarlyStopActor earlyStopActor;
    // Made by the first language detection, kept until unloadModel(). Windows
    // of a batch detect at once, so it is made and read under its lock.
    kestrow::PropertyLock<std::shared_ptr<LanguageLogitsFilter>> languageLogitsFilter;

    [[nodiscard]] bool supportsWordTimestamps() const override;
    [[nodiscard]] std::optional<std::int64_t> logitsSize() const override;
    [[nodiscard]] std::optional<std::int64_t> kvCacheEmbedDim() const override;
    [[nodiscard]] std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
    [[nodiscard]] std::optional<std::int64_t> windowSize() const override;
    [[nodiscard]] std::optional<std::int64_t> embedSize() const override;

    // Drops the model, the prefill model and the language filter.
    void unloadModel() override;

    // Logs the first cache positions and masks at debug level.
    virtual void debugCaches(const DecodingInputs& decoderInputs, std::int64_t tokenIndex, std::int64_t prefillSize) const;

    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderMLMultiArrayInputType& input,
                                                                   std::stop_token stop = {}) override;

    DecodingResult decodeText(const platform::coreml::MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TranscriptionCallback& callback = {},
                              std::stop_token stop = {}) override;

    DecodingResult detectLanguage(const platform::coreml::MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                  const DecodingOptions& options, float temperature, std::stop_token stop = {}) override;

    // The window's filters: the decoder's own, then blank suppression, token
    // suppression and the timestamp rules as the options ask.
    virtual std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options, std::int64_t prefilledIndex,
                                                                              std::int64_t initialPromptIndex,
                                                                              const WhisperTokenizer& tokenizer) const;
};

} // namespace vocalith
