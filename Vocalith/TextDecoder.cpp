#include "Vocalith/TextDecoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "KestrowCore/FoundationExtensions.hpp"
#include "KestrowCore/Logging.hpp"
#include "KestrowCore/MLModelExtensions.hpp"
#include "KestrowCore/ModelUtilities.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/Models.hpp"
#include "Vocalith/SuppressBlankFilter.hpp"
#include "Vocalith/SuppressTokensFilter.hpp"
#include "Vocalith/TextUtilities.hpp"
#include "Vocalith/TimestampRulesFilter.hpp"
#include "Vocalith/VectorMath.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

// One less than the token context: the last position is never fed.
constexpr std::int64_t maxLoopTokens = Constants::maxTokenContext - 1;
constexpr std::int64_t debugDumpRows = Constants::maxTokenContext;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds since 1 January 2001, the absolute-time clock of the timings.
double absoluteTimeNow()
{
    constexpr double referenceDate = 978'307'200.0;
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - referenceDate;
}

bool debugEnabled() { return kestrow::Logging::shared().logLevel() <= kestrow::Logging::LogLevel::debug; }

DecodingInputs& requireDecodingInputs(DecodingInputsType& inputs)
{
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    if (!decodingInputs) {
        throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    }
    return *decodingInputs;
}

std::string trimmingSpecialCharacters(const std::string& text)
{
    const auto first = text.find_first_not_of(Constants::specialTokenCharacters);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(Constants::specialTokenCharacters) - first + 1);
}

// The step's logits as float32 [1, 1, V]: the model's own array when it is
// float32, else converted into `scratch`, which is made once per window.
MLMultiArray floatLogits(const MLMultiArray& logits, std::optional<MLMultiArray>& scratch)
{
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        return logits;
    }
    if (!scratch || scratch->count() != logits.count()) {
        scratch.emplace(std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(logits.count())}, MLMultiArrayDataType::float32);
    }
    float* out = scratch->data<float>();
    if (logits.dataType() == MLMultiArrayDataType::float16) {
        VectorMath::widenHalves(std::span(static_cast<const std::uint16_t*>(logits.dataPointer()), logits.count()),
                                std::span(out, logits.count()));
    } else {
        for (std::size_t i = 0; i < logits.count(); ++i) {
            out[i] = static_cast<float>(logits.value(i));
        }
    }
    return *scratch;
}

// A sampler's step must end with the drawn token and its log-probability.
SamplingResult requireToken(SamplingResult sampled)
{
    if (sampled.tokens.empty() || sampled.logProbs.empty()) {
        throw WhisperError::decodingFailed("Sampler returned no token");
    }
    return sampled;
}

float mean(const std::vector<float>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

// One window's decoding: the loop's state and its steps.
class WindowDecoding {
public:
    WindowDecoding(TextDecoder& decoder, const WhisperTokenizer& tokenizer, DecodingInputs& inputs, const MLMultiArray& encoderOutput,
                   TokenSampling& sampler, const DecodingOptions& options, const TranscriptionCallback& callback, std::stop_token stop)
        : decoder_(decoder),
          tokenizer_(tokenizer),
          special_(tokenizer.specialTokens()),
          inputs_(inputs),
          encoderOutput_(encoderOutput),
          sampler_(sampler),
          options_(options),
          stop_(std::move(stop)),
          prefilledIndex_(static_cast<std::int64_t>(inputs.cacheLength.value(0))),
          initialPromptIndex_(static_cast<std::int64_t>(inputs.initialPrompt.size())),
          firstKeptIndex_(std::max(prefilledIndex_, initialPromptIndex_ - 1)),
          loopCount_(loopCount(options, inputs)),
          currentTokens_(inputs.initialPrompt),
          nextToken_(currentTokens_.empty() ? special_.startOfTranscriptToken : currentTokens_.back()),
          logProbs_(currentTokens_.size(), 0.0f),
          filters_(decoder.createLogitsFilters(options, prefilledIndex_, initialPromptIndex_, tokenizer)),
          windowId_(platform::UUID::random())
    {
        if (callback) {
            reporter_.emplace(callback, [this] { decoder_.earlyStopActor.set(true, windowId_); });
        }
    }

    // A window that failed still takes its flag out.
    ~WindowDecoding() { endWindow(); }
    WindowDecoding(const WindowDecoding&) = delete;
    WindowDecoding& operator=(const WindowDecoding&) = delete;

    DecodingResult run()
    {
        kestrow::Logging::debug("Running main loop for a maximum of " + std::to_string(loopCount_) + " iterations, starting at index " +
                                std::to_string(prefilledIndex_));
        decoder_.earlyStopActor.set(false, windowId_);
        for (std::int64_t index = prefilledIndex_; index < loopCount_; ++index) {
            if (!step(index) || decoder_.earlyStopActor.get(windowId_)) {
                break;
            }
        }
        if (!endWindow()) {
            kestrow::Logging::error("Early stop flag not found for window: " + windowId_.uuidString());
        }
        return result();
    }

private:
    // Ends the progress worker, then takes the window's flag out: every stop
    // request reaches the actor before, so none outlives the window. False when
    // no flag was stored.
    bool endWindow()
    {
        if (ended_) {
            return true;
        }
        ended_ = true;
        if (reporter_) {
            reporter_->finish();
        }
        return decoder_.earlyStopActor.remove(windowId_).has_value();
    }

    static std::int64_t loopCount(const DecodingOptions& options, const DecodingInputs& inputs)
    {
        // A step writes its masks one position ahead, so a shorter cache ends the loop earlier.
        const auto positions = static_cast<std::int64_t>(std::min(inputs.kvCacheUpdateMask.count(), inputs.decoderKeyPaddingMask.count()));
        return std::min({options.sampleLength, maxLoopTokens, positions - 1});
    }

    // One decoder step at `index`; false when a stop test ended the window.
    bool step(std::int64_t index)
    {
        const auto stepStart = Clock::now();
        if (index < initialPromptIndex_) {
            forcePromptToken(index);
        }
        inputs_.inputIds.setValue(0, static_cast<double>(nextToken_));
        inputs_.cacheLength.setValue(0, static_cast<double>(index));
        if (index <= prefilledIndex_ + 3 && debugEnabled()) {
            decoder_.debugCaches(inputs_, index, prefilledIndex_);
        }

        const auto predictionStart = Clock::now();
        const TextDecoderMLMultiArrayOutputType output = predict();
        timings_.decodingPredictions += secondsSince(predictionStart);

        const auto filterStart = Clock::now();
        MLMultiArray logits = floatLogits(*output.logits, logitsScratch_);
        for (const auto& filter : filters_) {
            filter->filterLogits(logits, currentTokens_);
        }
        timings_.decodingFiltering += secondsSince(filterStart);

        const auto samplingStart = Clock::now();
        const SamplingResult sampled = requireToken(sampler_.update(currentTokens_, logits, logProbs_));
        nextToken_ = sampled.tokens.back();
        const float nextLogProb = sampled.logProbs.back();
        if (debugEnabled()) {
            kestrow::Logging::debug("Predicted next tokenIndex: " + std::to_string(index + 1) + ", token: " + std::to_string(nextToken_) +
                                    ", text: " + tokenizer_.decode({nextToken_}));
        }
        timings_.decodingSampling += secondsSince(samplingStart);

        const bool kept = index >= initialPromptIndex_ - 1;
        if (stopsAfterSampling(index, kept, sampled.completed, nextLogProb)) {
            timings_.decodingNonPrediction += secondsSince(filterStart);
            timings_.decodingLoop += secondsSince(stepStart);
            timings_.totalDecodingLoops += 1;
            return false;
        }
        if (kept) {
            currentTokens_.push_back(nextToken_);
            logProbs_.push_back(nextLogProb);
        }
        updateCaches(index, output);
        if (reporter_) {
            reporter_->report(progress(), kept);
        }

        timings_.decodingNonPrediction += secondsSince(filterStart);
        timings_.decodingLoop += secondsSince(stepStart);
        timings_.totalDecodingLoops += 1;
        if (index == prefilledIndex_) {
            kestrow::Logging::debug("Found first token at: " + platform::formatC("%.3f", absoluteTimeNow()));
            timings_.firstTokenTime = absoluteTimeNow();
        }
        return true;
    }

    // Feeds the prompt token at `index`, or keeps the sampled time token when
    // both it and the prompt's last token are time tokens.
    void forcePromptToken(std::int64_t index)
    {
        const std::int64_t promptToken = inputs_.initialPrompt[static_cast<std::size_t>(index)];
        const bool skip =
            index == initialPromptIndex_ - 1 && promptToken >= special_.timeTokenBegin && nextToken_ >= special_.timeTokenBegin;
        if (!skip) {
            nextToken_ = promptToken;
        }
        if (debugEnabled()) {
            kestrow::Logging::debug(std::string(skip ? "Skipping" : "Forcing") + " prompt tokenIndex: " + std::to_string(index) +
                                    ", token: " + std::to_string(nextToken_) + ", text: " + tokenizer_.decode({nextToken_}));
        }
    }

    TextDecoderMLMultiArrayOutputType predict()
    {
        auto output = decoder_.predictLogits({inputs_.inputIds, inputs_.cacheLength, inputs_.keyCache, inputs_.valueCache,
                                              inputs_.kvCacheUpdateMask, encoderOutput_, inputs_.decoderKeyPaddingMask},
                                             stop_);
        if (!output || !output->logits) {
            throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        }
        if (!output->cache || !output->cache->keyCache || !output->cache->valueCache) {
            throw WhisperError::decodingFailed("Decoder step gave no key_cache_updates or value_cache_updates");
        }
        return std::move(*output);
    }

    // Sampled tokens inside the prompt are thrown away, so neither the end
    // token nor the first-token threshold applies to them.
    bool stopsAfterSampling(std::int64_t index, bool kept, bool completed, float logProb)
    {
        bool stop = false;
        if (kept) {
            if (index == firstKeptIndex_) {
                firstTokenLogProbTooLow_ = options_.firstTokenLogProbThreshold && *options_.firstTokenLogProbThreshold > logProb;
                stop = completed || firstTokenLogProbTooLow_;
            } else {
                stop = completed;
            }
        }
        return stop || static_cast<std::int64_t>(currentTokens_.size()) >= maxLoopTokens;
    }

    // This step's key/value column, one element of each mask, and the
    // alignment row: nothing of cache size is copied.
    void updateCaches(std::int64_t index, const TextDecoderMLMultiArrayOutputType& output)
    {
        const auto cacheStart = Clock::now();
        TextDecoding::updateKVCache(inputs_.keyCache, *output.cache->keyCache, inputs_.valueCache, *output.cache->valueCache, index);
        const auto position = static_cast<std::size_t>(index);
        inputs_.decoderKeyPaddingMask.setValue(position + 1, 0.0);
        inputs_.kvCacheUpdateMask.setValue(position, 0.0);
        inputs_.kvCacheUpdateMask.setValue(position + 1, 1.0);
        if (output.cache->alignmentWeights) {
            TextDecoding::updateAlignmentWeights(inputs_.alignmentWeights, *output.cache->alignmentWeights, index);
            hasAlignment_ = true;
        }
        timings_.decodingKvCaching += secondsSince(cacheStart);
        timings_.totalKVUpdateRuns += 1;
    }

    TranscriptionProgress progress() const
    {
        std::vector<std::int64_t> shown = currentTokens_;
        if (options_.skipSpecialTokens) {
            std::erase_if(shown, [&](auto token) { return token >= special_.specialTokenBegin; });
        }
        return TranscriptionProgress{
            timings_, tokenizer_.decode(shown), currentTokens_, std::nullopt, mean(logProbs_), compressionRatio(currentTokens_), 0};
    }

    DecodingResult result()
    {
        const SamplingResult finalized = sampler_.finalize(currentTokens_, logProbs_);
        if (finalized.logProbs.size() != finalized.tokens.size()) {
            throw WhisperError::decodingFailed("Sampler finalized tokens and log-probabilities of different lengths");
        }
        const auto& tokens = finalized.tokens;
        const auto start = std::find(tokens.begin(), tokens.end(), special_.startOfTranscriptToken);
        const auto first = start == tokens.end() ? tokens.begin() : start;
        const auto endOfText = std::find(first, tokens.end(), special_.endToken);
        const auto last = endOfText == tokens.end() ? tokens.end() : endOfText + 1;
        const auto from = static_cast<std::size_t>(first - tokens.begin());
        const auto to = static_cast<std::size_t>(last - tokens.begin());

        DecodingResult result;
        result.tokens.assign(first, last);
        const std::vector<float> logProbs(finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(from),
                                          finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(to));
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            result.tokenLogProbs.push_back({{result.tokens[i], logProbs[i]}});
        }
        result.avgLogProb = mean(logProbs);
        std::vector<std::int64_t> textTokens;
        std::copy_if(result.tokens.begin(), result.tokens.end(), std::back_inserter(textTokens),
                     [&](auto token) { return token < special_.specialTokenBegin; });
        result.compressionRatio = compressionRatio(textTokens);
        const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler_);
        result.temperature = greedy ? kestrow::rounded(greedy->temperature, 3) : options_.temperature;
        assignLanguage(result);
        result.text = tokenizer_.decode(result.tokens);
        kestrow::Logging::debug("Completed window: " + result.text);
        result.noSpeechProb = 0;
        result.cache = DecodingCache{inputs_.keyCache, inputs_.valueCache,
                                     hasAlignment_ ? std::optional<MLMultiArray>(inputs_.alignmentWeights) : std::nullopt};
        result.timings = timings_;
        result.fallback = DecodingFallback::fromOptions(options_, firstTokenLogProbTooLow_, result.noSpeechProb, result.compressionRatio,
                                                        result.avgLogProb);
        return result;
    }

    // The options' language, else the first language token of the result,
    // else "en".
    void assignLanguage(DecodingResult& result) const
    {
        if (options_.language) {
            result.language = *options_.language;
            result.languageProbs = {{*options_.language, 0.0f}};
            return;
        }
        const auto& languages = tokenizer_.allLanguageTokens();
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            if (languages.contains(result.tokens[i])) {
                result.language = trimmingSpecialCharacters(tokenizer_.decode({result.tokens[i]}));
                result.languageProbs = {{result.language, result.tokenLogProbs[i].at(result.tokens[i])}};
                return;
            }
        }
        result.language = std::string(Constants::defaultLanguageCode);
        result.languageProbs = {{result.language, 0.0f}};
    }

    TextDecoder& decoder_;
    const WhisperTokenizer& tokenizer_;
    const SpecialTokens& special_;
    DecodingInputs& inputs_;
    const MLMultiArray& encoderOutput_;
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
    std::optional<MLMultiArray> logitsScratch_;
    // Declared last: it is finished before the state it reads goes away.
    std::optional<DecodingProgressReporter> reporter_;
};

} // namespace

bool TextDecoder::supportsWordTimestamps() const
{
    return kestrow::ModelUtilities::getModelOutputDimension(model, "alignment_heads_weights", 0).has_value();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const { return kestrow::ModelUtilities::getModelOutputDimension(model, "logits", 2); }

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const
{
    return kestrow::ModelUtilities::getModelInputDimension(model, "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const
{
    return kestrow::ModelUtilities::getModelInputDimension(model, "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const
{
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
    languageLogitsFilter.reset();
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
    if (!model) {
        return std::nullopt;
    }
    const TextDecoderInput features(input.inputIds, input.cacheLength, input.keyCache, input.valueCache, input.kvCacheUpdateMask,
                                    input.encoderOutputEmbeds, input.decoderKeyPaddingMask);
    if (stop.stop_requested()) {
        throw platform::coreml::MLModelError::predictionCancelled();
    }
    const TextDecoderOutput output(kestrow::asyncPrediction(*model, features, {}, stop));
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
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters;
    if (options.suppressBlank) {
        // The first sampled position is where the token list is as long as the
        // prompt; the prefilled index lies before it and would never match.
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        std::vector<std::int64_t> suppressed;
        std::copy_if(options.supressTokens.begin(), options.supressTokens.end(), std::back_inserter(suppressed),
                     [&](auto token) { return token < special.specialTokenBegin; });
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(suppressed)));
    }
    if (!options.withoutTimestamps) {
        std::optional<std::int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
            // A quotient that is no whole number in range has no index; no rule reads it.
            const float quotient = *options.maxInitialTimestamp / 0.02f;
            if (std::isfinite(quotient) && std::fabs(quotient) < 9.0e18f) {
                maxInitialTimestampIndex = static_cast<std::int64_t>(quotient);
            }
        }
        filters.push_back(
            std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual));
    }
    return filters;
}

DecodingResult TextDecoder::decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TranscriptionCallback& callback, std::stop_token stop)
{
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    const std::shared_ptr<WhisperTokenizer> windowTokenizer = tokenizer;
    WindowDecoding window(*this, *windowTokenizer, requireDecodingInputs(inputs), encoderOutput, sampler, options, callback,
                          std::move(stop));
    return window.run();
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
    const std::shared_ptr<WhisperTokenizer> detectionTokenizer = tokenizer;
    const SpecialTokens& special = detectionTokenizer->specialTokens();
    const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    if (!languageLogitsFilter) {
        languageLogitsFilter = std::make_shared<LanguageLogitsFilter>(detectionTokenizer->allLanguageTokens(), *vocabulary, 0);
    }
    const std::shared_ptr<LanguageLogitsFilter> filter = languageLogitsFilter;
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
    if (!output || !output->logits) {
        kestrow::Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = secondsSince(predictionStart);

    std::optional<MLMultiArray> scratch;
    MLMultiArray logits = floatLogits(*output->logits, scratch);
    filter->filterLogits(logits, tokens);
    const auto samplingStart = Clock::now();
    const SamplingResult sampled = requireToken(sampler.update(tokens, logits, logProbs));
    const double samplingTime = secondsSince(samplingStart);

    DecodingResult result;
    const auto& languageTokens = detectionTokenizer->allLanguageTokens();
    for (std::size_t i = 0; i < std::min(sampled.tokens.size(), sampled.logProbs.size()); ++i) {
        if (languageTokens.contains(sampled.tokens[i])) {
            result.languageProbs[trimmingSpecialCharacters(detectionTokenizer->decode({sampled.tokens[i]}))] = sampled.logProbs[i];
        }
    }
    result.language = trimmingSpecialCharacters(detectionTokenizer->decode({sampled.tokens.back()}));
    if (Constants::languageCodes().contains(result.language)) {
        kestrow::Logging::debug("Detected language: " + result.language);
    } else {
        kestrow::Logging::error("Detected language " + result.language + " is not supported, defaulting to " +
                                std::string(Constants::defaultLanguageCode));
        result.language = std::string(Constants::defaultLanguageCode);
    }
    TranscriptionTimings timings;
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

} // namespace vocalith
