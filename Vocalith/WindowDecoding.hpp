#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "Vocalith/DecodingProgressReporter.hpp"
#include "Vocalith/TextDecoder.hpp"

namespace vocalith {

// One window decoded by a TextDecoder: the loop's state and its steps. Made
// and run once per window by TextDecoder::decodeText.
class WindowDecoding {
public:
    WindowDecoding(TextDecoder& decoder, const WhisperTokenizer& tokenizer, DecodingInputs& inputs,
                   const platform::coreml::MLMultiArray& encoderOutput, TokenSampling& sampler, const DecodingOptions& options,
                   const TranscriptionCallback& callback, std::stop_token stop);
    // A window that failed still takes its flag out.
    ~WindowDecoding();
    WindowDecoding(const WindowDecoding&) = delete;
    WindowDecoding& operator=(const WindowDecoding&) = delete;

    DecodingResult run();

private:
    // Ends the progress worker, then takes the window's flag out: every stop
    // request reaches the actor before, so none outlives the window. False when
    // no flag was stored.
    bool endWindow();
    static std::int64_t loopCount(const DecodingOptions& options, const DecodingInputs& inputs);
    // One decoder step at `index`; false when a stop test ended the window.
    bool step(std::int64_t index);
    // Feeds the prompt token at `index`, or keeps the sampled time token when
    // both it and the prompt's last token are time tokens.
    void forcePromptToken(std::int64_t index);
    TextDecoderMLMultiArrayOutputType predict();
    // Sampled tokens inside the prompt are thrown away, so neither the end
    // token nor the first-token threshold applies to them.
    bool stopsAfterSampling(std::int64_t index, bool kept, bool completed, float logProb);
    // This step's key/value column, one element of each mask, and the
    // alignment row: nothing of cache size is copied.
    void updateCaches(std::int64_t index, const TextDecoderMLMultiArrayOutputType& output);
    // What the callback sees after a step, from the step's copies. Runs on the
    // progress worker while the loop goes on: besides its arguments it reads
    // only the tokenizer and the options, which the loop never changes.
    [[nodiscard]] TranscriptionProgress progress(const std::vector<std::int64_t>& tokens, const TranscriptionTimings& timings,
                                                 float avgLogprob) const;
    DecodingResult result();
    // The options' language, else the first language token of the result,
    // else "en".
    void assignLanguage(DecodingResult& result) const;

    TextDecoder& decoder_;
    const WhisperTokenizer& tokenizer_;
    const SpecialTokens& special_;
    DecodingInputs& inputs_;
    const platform::coreml::MLMultiArray& encoderOutput_;
    TokenSampling& sampler_;
    const DecodingOptions& options_;
    std::stop_token stop_;
    const std::int64_t prefilledIndex_;
    const std::int64_t initialPromptIndex_;
    // The first step whose sampled token is kept.
    const std::int64_t firstKeptIndex_;
    const std::int64_t loopCount_;
    std::vector<std::int64_t> currentTokens_;
    std::int64_t nextToken_;
    std::vector<float> logProbs_;
    const std::vector<std::shared_ptr<LogitsFiltering>> filters_;
    const platform::UUID windowId_;
    bool firstTokenLogProbTooLow_ = false;
    bool hasAlignment_ = false;
    bool ended_ = false;
    TranscriptionTimings timings_{};
    std::optional<platform::coreml::MLMultiArray> logitsScratch_;
    // Declared last: it is finished before the state it reads goes away.
    std::optional<DecodingProgressReporter> reporter_;
};

} // namespace vocalith
