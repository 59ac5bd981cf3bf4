/*
 * Runs the text decoder token by token over one encoder output and turns the sampled tokens into a
 * DecodingResult. decodeText() builds a WindowDecoding and calls run(), whose loop feeds a token,
 * filters the logits, samples the next token and writes the step's cache updates into the shared
 * DecodingInputs for the following step. While prompt tokens remain, they take the place of
 * sampled ones. currentTokens_ and logProbs_ grow together, one log probability for each token. An
 * early-stop flag on the decoder, keyed by windowId_, links the progress callback to the loop.
 */
#include "Vocalith/WindowDecoding.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "KestrowCore/FloatExtensions.hpp"
#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/DecodingSupport.hpp"
#include "Vocalith/Extensions.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/TextUtilities.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using namespace DecodingSupport;

namespace {

// One less than the token context: the last position is never fed.
constexpr std::int64_t maxLoopTokens = Constants::maxTokenContext - 1;

// An empty list gives 0/0, which is NaN.
float mean(const std::vector<float>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

} // namespace

// The first kept prediction comes from the last prompt token, or from the first step if the
// prefill already reaches further: with a prompt of 4 tokens, firstKeptIndex_ is 3 for a prefill
// of 0 or 3, and 4 for a prefill of 4. logProbs_ starts with a zero for each prompt token so that
// it stays parallel to currentTokens_. Several initializers read other members, so those must be
// declared earlier in the class.
WindowDecoding::WindowDecoding(TextDecoder& decoder, const WhisperTokenizer& tokenizer, DecodingInputs& inputs,
                               const MLMultiArray& encoderOutput, TokenSampling& sampler, const DecodingOptions& options,
                               const TranscriptionCallback& callback, std::stop_token stop)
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

// Covers the case where a step throws: the reporter is still finished and the flag removed. After
// a normal run() this does nothing.
WindowDecoding::~WindowDecoding() { endWindow(); }

DecodingResult WindowDecoding::run()
{
    kestrow::Logging::debug("Running main loop for a maximum of " + std::to_string(loopCount_) + " iterations, starting at index " +
                            std::to_string(prefilledIndex_));
    // Registers the flag before the first step, so that the loop can read it and endWindow() finds
    // an entry to remove.
    decoder_.earlyStopActor.set(false, windowId_);
    for (std::int64_t index = prefilledIndex_; index < loopCount_; ++index) {
        // The flag is read after the step, so a stop request takes effect only once the current
        // token has been processed.
        if (!step(index) || decoder_.earlyStopActor.get(windowId_)) {
            break;
        }
    }
    if (!endWindow()) {
        kestrow::Logging::error("Early stop flag not found for window: " + windowId_.uuidString());
    }
    return result();
}

// Returns false only when the flag was already gone at the first call; later calls do nothing and
// return true. The reporter is finished before the flag is removed, because its stop handler
// writes that same flag.
bool WindowDecoding::endWindow()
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

std::int64_t WindowDecoding::loopCount(const DecodingOptions& options, const DecodingInputs& inputs)
{
    // A step writes its masks one position ahead, so a shorter cache ends the loop earlier.
    const auto positions = static_cast<std::int64_t>(std::min(inputs.kvCacheUpdateMask.count(), inputs.decoderKeyPaddingMask.count()));
    // The limit is on positions, prompt included, not on new tokens: a sampleLength of 10 with a
    // 4-token prompt keeps at most 7 sampled tokens, from indexes 3 to 9. With masks of 50
    // positions the last index is at most 48, whose step writes position 49.
    return std::min({options.sampleLength, maxLoopTokens, positions - 1});
}

// Feeds the token at position index and samples the one for index + 1. Returns false when the loop
// must end; the caches are then left as they were and the last sampled token is not appended here.
bool WindowDecoding::step(std::int64_t index)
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
    // Filters change the logits in place, so each one sees the result of those before it.
    for (const auto& filter : filters_) {
        filter->filterLogits(logits, currentTokens_);
    }
    timings_.decodingFiltering += secondsSince(filterStart);

    const auto samplingStart = Clock::now();
    const SamplingResult sampled = requireToken(sampler_.update(currentTokens_, logits, logProbs_));
    // Set even when the prediction will not be kept, because forcePromptToken() compares it with
    // the last prompt token.
    nextToken_ = sampled.tokens.back();
    const float nextLogProb = sampled.logProbs.back();
    if (debugEnabled()) {
        kestrow::Logging::debug("Predicted next tokenIndex: " + std::to_string(index + 1) + ", token: " + std::to_string(nextToken_) +
                                ", text: " + tokenizer_.decode({nextToken_}));
    }
    timings_.decodingSampling += secondsSince(samplingStart);

    // With a 4-token prompt, the predictions of indexes 0 to 2 are dropped, since the prompt
    // already supplies the tokens that follow them.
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
        // Tokens and timings are captured by value, so later steps do not change what this report
        // shows.
        reporter_->report([this, tokens = currentTokens_, timings = timings_,
                           avgLogprob = mean(logProbs_)] { return progress(tokens, timings, avgLogprob); },
                          kept);
    }

    // Counted from the start of filtering, so it overlaps the separate filtering, sampling and
    // cache timings; adding them all up would count that time twice.
    timings_.decodingNonPrediction += secondsSince(filterStart);
    timings_.decodingLoop += secondsSince(stepStart);
    timings_.totalDecodingLoops += 1;
    // True for the loop's first step, whether or not its token was kept.
    if (index == prefilledIndex_) {
        kestrow::Logging::debug("Found first token at: " + platform::formatC("%.3f", absoluteTimeNow()));
        timings_.firstTokenTime = absoluteTimeNow();
    }
    return true;
}

void WindowDecoding::forcePromptToken(std::int64_t index)
{
    const std::int64_t promptToken = inputs_.initialPrompt[static_cast<std::size_t>(index)];
    // At the last prompt position a sampled time token wins over a prompt time token, so the
    // decoder is fed the time it predicted itself. Only the fed token changes; currentTokens_
    // keeps the prompt's.
    const bool skip = index == initialPromptIndex_ - 1 && promptToken >= special_.timeTokenBegin && nextToken_ >= special_.timeTokenBegin;
    if (!skip) {
        nextToken_ = promptToken;
    }
    if (debugEnabled()) {
        kestrow::Logging::debug(std::string(skip ? "Skipping" : "Forcing") + " prompt tokenIndex: " + std::to_string(index) +
                                ", token: " + std::to_string(nextToken_) + ", text: " + tokenizer_.decode({nextToken_}));
    }
}

// Checks the parts that step() and updateCaches() dereference without a test of their own.
// Alignment weights may be absent.
TextDecoderMLMultiArrayOutputType WindowDecoding::predict()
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

// Completion is ignored during the prompt. The first kept token also stops the loop when its log
// probability is strictly below the threshold: -2.0 stops at a threshold of -1.5, while -1.5 does
// not. The length limit holds at every step and counts prompt tokens.
bool WindowDecoding::stopsAfterSampling(std::int64_t index, bool kept, bool completed, float logProb)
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

// Stores the step's keys and values at index, then prepares the masks for the next position. After
// index 5, the update mask holds 0 at 5 and 1 at 6, and the padding mask holds 0 at 6. loopCount()
// keeps index + 1 inside both masks.
void WindowDecoding::updateCaches(std::int64_t index, const TextDecoderMLMultiArrayOutputType& output)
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

TranscriptionProgress WindowDecoding::progress(const std::vector<std::int64_t>& tokens, const TranscriptionTimings& timings,
                                               float avgLogprob) const
{
    // Only the text leaves out special tokens; the reported token list and the compression ratio
    // use them all.
    std::vector<std::int64_t> shown = tokens;
    if (options_.skipSpecialTokens) {
        std::erase_if(shown, [&](auto token) { return token >= special_.specialTokenBegin; });
    }
    return TranscriptionProgress{timings, tokenizer_.decode(shown), tokens, std::nullopt, avgLogprob, compressionRatio(tokens), 0};
}

DecodingResult WindowDecoding::result()
{
    const SamplingResult finalized = sampler_.finalize(currentTokens_, logProbs_);
    // The offsets found in the tokens below also cut the log probabilities, so both lists must
    // have the same length.
    if (finalized.logProbs.size() != finalized.tokens.size()) {
        throw WhisperError::decodingFailed("Sampler finalized tokens and log-probabilities of different lengths");
    }
    const auto& tokens = finalized.tokens;
    // Keeps the part from the first start-of-transcript token through the first end token after
    // it. With these at places 2 and 6, from is 2 and to is 7, giving 5 tokens. If either is
    // missing, the cut runs from the beginning or to the end.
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
    // The mean covers the whole cut, special tokens included: values of 0, 0, 0, -1 and -2 give
    // -0.6.
    result.avgLogProb = mean(logProbs);
    std::vector<std::int64_t> textTokens;
    std::copy_if(result.tokens.begin(), result.tokens.end(), std::back_inserter(textTokens),
                 [&](auto token) { return token < special_.specialTokenBegin; });
    result.compressionRatio = compressionRatio(textTokens);
    const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler_);
    result.temperature = greedy ? kestrow::rounded(greedy->temperature, 3) : options_.temperature;
    // Needs tokens and tokenLogProbs filled in, as it looks up both at the same place.
    assignLanguage(result);
    result.text = tokenizer_.decode(result.tokens);
    kestrow::Logging::debug("Completed window: " + result.text);
    result.noSpeechProb = 0;
    result.cache = DecodingCache{inputs_.keyCache, inputs_.valueCache,
                                 hasAlignment_ ? std::optional<MLMultiArray>(inputs_.alignmentWeights) : std::nullopt};
    result.timings = timings_;
    // Comes last because it judges the averages and ratio computed above, along with the
    // first-token check made during the loop.
    result.fallback =
        DecodingFallback::fromOptions(options_, firstTokenLogProbTooLow_, result.noSpeechProb, result.compressionRatio, result.avgLogProb);
    return result;
}

// A language set in the options wins, with log probability 0, that is, certainty. Otherwise the
// first language token in the result decides, and the default language is used if there is none.
void WindowDecoding::assignLanguage(DecodingResult& result) const
{
    if (options_.language) {
        result.language = *options_.language;
        result.languageProbs = {{*options_.language, 0.0f}};
        return;
    }
    const auto& languages = tokenizer_.allLanguageTokens();
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
        if (languages.contains(result.tokens[i])) {
            result.language = trimmingSpecialTokenCharacters(tokenizer_.decode({result.tokens[i]}));
            result.languageProbs = {{result.language, result.tokenLogProbs[i].at(result.tokens[i])}};
            return;
        }
    }
    result.language = std::string(Constants::defaultLanguageCode);
    result.languageProbs = {{result.language, 0.0f}};
}

// The decoder's window loop is defined with the window it runs, so that
// TextDecoder.cpp stays below WindowDecoding.
DecodingResult TextDecoder::decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TranscriptionCallback& callback, std::stop_token stop)
{
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    // The window holds only a reference to the tokenizer, so this copy keeps it alive until the
    // window is destroyed, even if the decoder's own pointer is replaced meanwhile.
    const std::shared_ptr<WhisperTokenizer> windowTokenizer = tokenizer;
    WindowDecoding window(*this, *windowTokenizer, requireDecodingInputs(inputs), encoderOutput, sampler, options, callback,
                          std::move(stop));
    return window.run();
}

} // namespace vocalith
