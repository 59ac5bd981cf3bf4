/*
 * Runs the decoder model for single steps, assembles the logits filters of a window, and finds the
 * spoken language with one extra prediction. Sizes are read from the model's own inputs and
 * outputs, so they are absent while no model is loaded. Language detection goes through
 * predictLogits, narrows the logits with the cached language filter, and only then samples. The
 * model, the tokenizer and that filter belong to the decoder, while caches and masks arrive with
 * the caller's inputs, which detection overwrites.
 */
#include "Vocalith/TextDecoder.hpp"

#include <algorithm>
#include <cmath>

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/MLModelExtensions.hpp"
#include "KestrowCore/ModelUtilities.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/DecodingSupport.hpp"
#include "Vocalith/Extensions.hpp"
#include "Vocalith/Models.hpp"
#include "Vocalith/SuppressBlankFilter.hpp"
#include "Vocalith/SuppressTokensFilter.hpp"
#include "Vocalith/TimestampRulesFilter.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using namespace DecodingSupport;

namespace {

// Upper limit on the rows debugCaches logs, however long the caches are.
constexpr std::int64_t debugDumpRows = Constants::maxTokenContext;

} // namespace

bool TextDecoder::supportsWordTimestamps() const
{
    // The alignment output is optional in a model, so being able to read its first dimension
    // serves as the test for it.
    return kestrow::ModelUtilities::getModelOutputDimension(model, "alignment_heads_weights", 0).has_value();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const { return kestrow::ModelUtilities::getModelOutputDimension(model, "logits", 2); }

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const
{
    // The key cache is laid out as [1, embedding, 1, positions], so axis 1 is the embedding size
    // and axis 3 the sequence length.
    return kestrow::ModelUtilities::getModelInputDimension(model, "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const
{
    return kestrow::ModelUtilities::getModelInputDimension(model, "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const
{
    // The encoder embeddings have the same axis order as the cache: embedding size on axis 1,
    // window frames on axis 3.
    return kestrow::ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const
{
    return kestrow::ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", 1);
}

void TextDecoder::unloadModel()
{
    model.reset();
    prefillData.reset();
    // The filter was built for the logits size of the model being dropped, so it must go too; the
    // next detection builds one for the model loaded then.
    languageLogitsFilter.setWrappedValue(nullptr);
}

void TextDecoder::debugCaches(const DecodingInputs& decoderInputs, std::int64_t /*tokenIndex*/, std::int64_t prefillSize) const
{
    using kestrow::Logging;
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    Logging::debug(
        platform::formatC("Cache Length: %2.0f Input Token: %4.0f", decoderInputs.cacheLength.value(0), decoderInputs.inputIds.value(0)));
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    // The alignment weights are [S, W]: row t begins at t x W, W being the
    // encoder's window, whatever its size.
    const auto& alignment = decoderInputs.alignmentWeights;
    const std::int64_t window = alignment.shape().size() >= 2 ? alignment.shape()[1] : 1;
    // The row count is the smallest of these limits, so that the reads by row stay within the
    // arrays listed here. A prefill size of 3 asks for 7 rows at most. Dividing the alignment
    // count by the window keeps t * window inside that array, and the lower bound of 1 avoids a
    // division by zero.
    const auto rows = std::min<std::int64_t>(
        {prefillSize + 4, debugDumpRows, static_cast<std::int64_t>(decoderInputs.kvCacheUpdateMask.count()),
         static_cast<std::int64_t>(decoderInputs.decoderKeyPaddingMask.count()), static_cast<std::int64_t>(decoderInputs.keyCache.count()),
         static_cast<std::int64_t>(alignment.count()) / std::max<std::int64_t>(window, 1)});
    for (std::int64_t t = 0; t < rows; ++t) {
        const auto at = static_cast<std::size_t>(t);
        Logging::debug(platform::formatC("%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", decoderInputs.keyCache.value(at),
                                         decoderInputs.valueCache.value(at), alignment.value(static_cast<std::size_t>(t * window)),
                                         decoderInputs.kvCacheUpdateMask.value(at), decoderInputs.decoderKeyPaddingMask.value(at),
                                         static_cast<int>(t)));
    }
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(const TextDecoderMLMultiArrayInputType& input,
                                                                            std::stop_token stop)
{
    // A missing model is reported as an empty result here rather than an exception, so callers
    // must check for it, as detectLanguage does.
    if (!model) {
        return std::nullopt;
    }
    const TextDecoderInput features(input.inputIds, input.cacheLength, input.keyCache, input.valueCache, input.kvCacheUpdateMask,
                                    input.encoderOutputEmbeds, input.decoderKeyPaddingMask);
    // Checked before the prediction starts, so a stop that is already requested costs no model
    // run; the token is also handed on to the prediction itself.
    platform::CancellationError::throwIfRequested(stop);
    const TextDecoderOutput output(kestrow::asyncPrediction(*model, features, {}, stop));
    // An output the model lacks becomes an empty optional instead of an error. Models without
    // alignment weights therefore still work, and the caller decides whether missing logits are
    // fatal.
    const auto array = [&](const char* name) -> std::optional<MLMultiArray> {
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : std::nullopt;
    };
    return TextDecoderMLMultiArrayOutputType{
        array("logits"), DecodingCache{array("key_cache_updates"), array("value_cache_updates"), array("alignment_heads_weights")}};
}

std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                                               std::int64_t /*prefilledIndex*/,
                                                                               std::int64_t initialPromptIndex,
                                                                               const WhisperTokenizer& tokenizer) const
{
    const SpecialTokens& special = tokenizer.specialTokens();
    // This copies the list, so filters added for one window do not pile up in the decoder. The
    // filter objects themselves are shared between windows, so any state they hold is shared as
    // well.
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters;
    if (options.suppressBlank) {
        // The first sampled position is where the token list is as long as the
        // prompt; the prefilled index lies before it and would never match.
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        std::vector<std::int64_t> suppressed;
        // Special tokens in the option are dropped, so this filter cannot block them. With the
        // default ids, {220, 50257, 50362} is reduced to {220}.
        std::copy_if(options.supressTokens.begin(), options.supressTokens.end(), std::back_inserter(suppressed),
                     [&](auto token) { return token < special.specialTokenBegin; });
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(suppressed)));
    }
    if (!options.withoutTimestamps) {
        std::optional<std::int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
            // A quotient that is no whole number in range has no index; no rule reads it.
            const float quotient = *options.maxInitialTimestamp / 0.02f;
            // Converting a float that is not finite or does not fit into an integer is undefined
            // behaviour. The bound lies just under the largest 64-bit value, about 9.22e18.
            if (std::isfinite(quotient) && std::fabs(quotient) < 9.0e18f) {
                // The conversion cuts off the fraction: 1.0 s gives index 50, and 1.01 s, a
                // quotient of about 50.5, also gives 50.
                maxInitialTimestampIndex = static_cast<std::int64_t>(quotient);
            }
        }
        filters.push_back(
            std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual));
    }
    return filters;
}

DecodingResult TextDecoder::detectLanguage(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                           const DecodingOptions& /*options*/, float /*temperature*/, std::stop_token stop)
{
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    const auto vocabulary = logitsSize();
    if (!vocabulary) {
        throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    }
    // This copy keeps the tokenizer alive for the whole call, since references obtained from it
    // are used down to the end.
    const std::shared_ptr<WhisperTokenizer> detectionTokenizer = tokenizer;
    const SpecialTokens& special = detectionTokenizer->specialTokens();
    // The sampler takes a token list and its log probabilities side by side, so the start token
    // gets an entry too; 0 is the logarithm of probability 1.
    const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    // The lambda returns a shared pointer, so the lock is held only while the filter is looked up
    // or made. The filter stays valid here even if unloadModel clears the cached one meanwhile.
    const std::shared_ptr<LanguageLogitsFilter> filter = languageLogitsFilter.withLock([&](std::shared_ptr<LanguageLogitsFilter>& made) {
        if (!made) made = std::make_shared<LanguageLogitsFilter>(detectionTokenizer->allLanguageTokens(), *vocabulary, 0);
        return made;
    });
    inputs.inputIds.setValue(0, static_cast<double>(special.startOfTranscriptToken));
    inputs.cacheLength.setValue(0, 0.0);

    const auto predictionStart = Clock::now();
    kestrow::Logging::debug("Detecting language...");
    DecodingInputs& decodingInputs = requireDecodingInputs(inputs);
    // Start of transcript alone: prefilled language and task positions would
    // answer the question. The caller prefills again afterwards.
    decodingInputs.reset(0, static_cast<std::int64_t>(decodingInputs.kvCacheUpdateMask.count()));
    const auto output =
        predictLogits({decodingInputs.inputIds, decodingInputs.cacheLength, decodingInputs.keyCache, decodingInputs.valueCache,
                       decodingInputs.kvCacheUpdateMask, encoderOutput, decodingInputs.decoderKeyPaddingMask},
                      std::move(stop));
    // Covers both an empty result, which predictLogits gives without a model, and a model output
    // without logits.
    if (!output || !output->logits) {
        kestrow::Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = secondsSince(predictionStart);

    // Declared before the logits so that it is destroyed after them, in case floatLogits places
    // the converted values there.
    std::optional<MLMultiArray> scratch;
    MLMultiArray logits = floatLogits(*output->logits, scratch);
    // Filtering must come before sampling, or a token that names no language could win. The return
    // value is ignored because the filter works on the array passed in.
    filter->filterLogits(logits, tokens);
    const auto samplingStart = Clock::now();
    const SamplingResult sampled = requireToken(sampler.update(tokens, logits, logProbs));
    const double samplingTime = secondsSince(samplingStart);

    DecodingResult result;
    const auto& languageTokens = detectionTokenizer->allLanguageTokens();
    // The two lists are read by the same index, so the shorter one sets the limit. Tokens that
    // name no language, such as the start token, are skipped, and the stored values stay log
    // probabilities.
    for (std::size_t i = 0; i < std::min(sampled.tokens.size(), sampled.logProbs.size()); ++i) {
        if (languageTokens.contains(sampled.tokens[i])) {
            result.languageProbs[trimmingSpecialTokenCharacters(detectionTokenizer->decode({sampled.tokens[i]}))] = sampled.logProbs[i];
        }
    }
    // The last token is the newly sampled one. Reading it requires a non-empty token list.
    result.language = trimmingSpecialTokenCharacters(detectionTokenizer->decode({sampled.tokens.back()}));
    if (Constants::languageCodes().contains(result.language)) {
        kestrow::Logging::debug("Detected language: " + result.language);
    } else {
        kestrow::Logging::error("Detected language " + result.language + " is not supported, defaulting to " +
                                std::string(Constants::defaultLanguageCode));
        // Only the chosen language is replaced; the entries in languageProbs stay as sampled.
        result.language = std::string(Constants::defaultLanguageCode);
    }
    TranscriptionTimings timings;
    // The time spent filtering falls between the two measurements and is counted in neither.
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

} // namespace vocalith
