/*
 * Prepares the state a decoding run starts from and writes model results into it.
 * prepareDecoderInputs allocates caches and masks from the sizes the decoder reports;
 * prefillDecoderInputs then builds the prompt and, when allowed, fills the first cache positions
 * from the prefill model. updateKVCache and updateAlignmentWeights copy slices into the large
 * arrays through shared helpers that follow the arrays' strides. Cache length, update mask and
 * padding mask describe the same position and must change together.
 */
#include "Vocalith/TextDecoding.hpp"

#include <algorithm>

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/MLModelExtensions.hpp"
#include "KestrowCore/MLMultiArrayExtensions.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/Models.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Limit on how many trailing prefix ids are considered for the prompt.
constexpr std::size_t maxPrefixTokens = 112;

// The last `limit` ids, keeping only text tokens.
std::vector<std::int64_t> lastTextTokens(const std::vector<std::int64_t>& ids, std::size_t limit, std::int64_t specialTokenBegin)
{
    // The list is cut first and filtered second, so fewer than limit ids may remain. With limit 3
    // and special tokens from 50257, {10, 20, 50257, 30} is cut to {20, 50257, 30} and gives {20,
    // 30}; 10 is not brought back.
    const auto first = ids.size() > limit ? ids.end() - static_cast<std::ptrdiff_t>(limit) : ids.begin();
    std::vector<std::int64_t> kept;
    std::copy_if(first, ids.end(), std::back_inserter(kept), [&](auto id) { return id < specialTokenBegin; });
    return kept;
}

// A missing axis counts as size 0, so copies bounded by it do nothing instead of reading past the
// shape.
std::int64_t dimension(const MLMultiArray& array, std::size_t axis) { return axis < array.shape().size() ? array.shape()[axis] : 0; }

// Elements of `source` at from + i * fromStride into `destination` at
// to + i * toStride, for i < count: a raw copy between arrays of one element
// type, a converting one otherwise.
template <typename Element>
void copyRaw(MLMultiArray& destination, std::int64_t to, std::int64_t toStride, const MLMultiArray& source, std::int64_t from,
             std::int64_t fromStride, std::int64_t count)
{
    // Offsets and strides count elements, not bytes. Element only has to match the size of the
    // stored type: the bits move unchanged, so float16 values can travel as 16-bit integers. No
    // bounds are checked here, so callers must clip the count first.
    auto* out = static_cast<Element*>(destination.dataPointer()) + to;
    const auto* in = static_cast<const Element*>(source.dataPointer()) + from;
    for (std::int64_t i = 0; i < count; ++i) {
        out[i * toStride] = in[i * fromStride];
    }
}

void copyElements(MLMultiArray& destination, std::int64_t to, std::int64_t toStride, const MLMultiArray& source, std::int64_t from,
                  std::int64_t fromStride, std::int64_t count)
{
    // Equal types are required, not just equal sizes: copying the bits of a 32-bit integer into a
    // 32-bit float would change its value.
    if (destination.dataType() == source.dataType()) {
        switch (platform::coreml::byteSize(source.dataType())) {
        case 2: return copyRaw<std::uint16_t>(destination, to, toStride, source, from, fromStride, count);
        case 4: return copyRaw<std::uint32_t>(destination, to, toStride, source, from, fromStride, count);
        case 8: return copyRaw<std::uint64_t>(destination, to, toStride, source, from, fromStride, count);
        default: break;
        }
    }
    // Reached when the types differ or the element size is none of the above; values then pass
    // through the arrays' accessors one at a time.
    for (std::int64_t i = 0; i < count; ++i) {
        destination.setValue(static_cast<std::size_t>(to + i * toStride), source.value(static_cast<std::size_t>(from + i * fromStride)));
    }
}

// Positions of a slice [1, E, 1, n] into a cache [1, E, 1, S] at insertAtIndex.
void copyCachePositions(MLMultiArray& tensor, const MLMultiArray& slice, std::int64_t insertAtIndex)
{
    if (tensor.shape().size() < 4 || slice.shape().size() < 4 || insertAtIndex < 0) {
        return;
    }
    const std::int64_t rows = std::min(dimension(tensor, 1), dimension(slice, 1));
    // Positions past the end of the cache are dropped. For a cache of 10, a slice of 3 inserted at
    // 8 writes 2; an insert index beyond the end makes the count negative and the loop does not
    // run.
    const std::int64_t positions = std::min(dimension(slice, 3), dimension(tensor, 3) - insertAtIndex);
    const auto& tensorStrides = tensor.strides();
    const auto& sliceStrides = slice.strides();
    for (std::int64_t k = 0; k < positions; ++k) {
        // One position is a column across all embedding rows, so the copy steps by the stride of
        // axis 1. In a packed cache with 2 rows and 4 positions, position 1 occupies elements 1
        // and 5.
        copyElements(tensor, (insertAtIndex + k) * tensorStrides[3], tensorStrides[1], slice, k * sliceStrides[3], sliceStrides[1], rows);
    }
}

} // namespace

std::shared_ptr<DecodingInputs> TextDecoding::prepareDecoderInputs(const std::vector<std::int64_t>& prompt)
{
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    }
    const auto sequenceLength = kvCacheMaxSequenceLength();
    if (!sequenceLength) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    }
    const auto encoderFrames = windowSize();
    if (!encoderFrames) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    }
    // The caches and masks share one sequence length, so one index addresses the same position in
    // all of them.
    const std::vector<std::int64_t> cacheShape{1, *embedDim, 1, *sequenceLength};
    const std::vector<std::int64_t> maskShape{1, *sequenceLength};
    auto mask = kestrow::makeMLMultiArray(maskShape, MLMultiArrayDataType::int32, std::int32_t{0});
    // Position 0 starts as the one to be written, marked 1 in the update mask, and as the only
    // open one in the padding mask, where 0 means open and -10000 closed. That value still fits in
    // float16.
    mask.setValue(0, 1.0);
    auto padding = kestrow::makeMLMultiArray(maskShape, MLMultiArrayDataType::float16, -10000.0f);
    padding.setValue(0, 0.0);
    // The last two arrays are the prefill caches. They get no fill value here, and prefillCache
    // replaces them with the model's output before it reads them.
    return std::make_shared<DecodingInputs>(
        prompt, kestrow::makeMLMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0}),
        kestrow::makeMLMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0}),
        kestrow::makeMLMultiArray(cacheShape, MLMultiArrayDataType::float16, 0.0f),
        kestrow::makeMLMultiArray(cacheShape, MLMultiArrayDataType::float16, 0.0f),
        kestrow::makeMLMultiArray({*sequenceLength, *encoderFrames}, MLMultiArrayDataType::float16, 0.0f), std::move(mask),
        std::move(padding), MLMultiArray(cacheShape, MLMultiArrayDataType::float16),
        MLMultiArray(cacheShape, MLMultiArrayDataType::float16));
}

DecodingInputsType& TextDecoding::prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                                       std::stop_token stop)
{
    if (!tokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    // The caches and masks exist only in the concrete type, so any other implementation of the
    // inputs is rejected before anything is changed.
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    if (!decodingInputs) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    // These defaults stay in force for models that are not multilingual, whatever language or task
    // the options name.
    std::int64_t languageToken = special.englishToken;
    std::int64_t taskToken = special.transcribeToken;
    if (!options) {
        decodingInputs->initialPrompt = {special.startOfTranscriptToken};
    } else {
        if (isModelMultilingual) {
            // Language "fr" is looked up as "<|fr|>"; a code the vocabulary does not know falls
            // back to English instead of failing.
            languageToken = tokenizer->convertTokenToId("<|" + options->language.value_or("en") + "|>").value_or(special.englishToken);
            const char* task = options->task == DecodingTask::translate ? "translate" : "transcribe";
            taskToken = tokenizer->convertTokenToId(std::string("<|") + task + "|>").value_or(special.transcribeToken);
        }
        decodingInputs->initialPrompt = initialPrompt(*options, languageToken, taskToken);
    }

    // Prompt tokens rule out prefilling because they are placed ahead of the start token, while
    // prefillCache sets the cache length to the prefilled positions alone. Prefix tokens come last
    // and do not interfere.
    if (options && options->usePrefillCache && prefillData && !options->promptTokens) {
        prefillCache(*decodingInputs, languageToken, taskToken, stop);
    } else {
        decodingInputs->kvCacheUpdateMask.setValue(0, 1.0);
        decodingInputs->decoderKeyPaddingMask.setValue(0, 0.0);
    }
    return inputs;
}

std::vector<std::int64_t> TextDecoding::initialPrompt(const DecodingOptions& options, std::int64_t languageToken,
                                                      std::int64_t taskToken) const
{
    const SpecialTokens& special = tokenizer->specialTokens();
    std::vector<std::int64_t> prompt{special.startOfTranscriptToken};
    if (isModelMultilingual) {
        prompt.push_back(languageToken);
        prompt.push_back(taskToken);
    }
    // With timestamps on, the prompt ends with the first time token, which stands for 0 s. With
    // the default ids, English transcription gives {50258, 50259, 50359, 50364} on a multilingual
    // model, and 50363 at the end without timestamps.
    prompt.push_back(options.withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
    if (options.promptTokens) {
        std::vector<std::int64_t> previous{special.startOfPreviousToken};
        const auto text = lastTextTokens(*options.promptTokens, Constants::maxPromptTokens, special.specialTokenBegin);
        previous.insert(previous.end(), text.begin(), text.end());
        // Earlier text goes in front of the start token, so that token is no longer at index 0.
        // Even an empty promptTokens list adds the start-of-previous token.
        prompt.insert(prompt.begin(), previous.begin(), previous.end());
    }
    if (options.prefixTokens) {
        const auto prefix = lastTextTokens(*options.prefixTokens, maxPrefixTokens, special.specialTokenBegin);
        prompt.insert(prompt.end(), prefix.begin(), prefix.end());
    }
    return prompt;
}

void TextDecoding::prefillCache(DecodingInputs& inputs, std::int64_t languageToken, std::int64_t taskToken, std::stop_token stop)
{
    const SpecialTokens& special = tokenizer->specialTokens();
    // The prefill model takes the task as 0 for transcribe and 1 for translate, but the language
    // as its token id.
    const auto cache = prefillKVCache(kestrow::mlMultiArrayFrom({taskToken == special.transcribeToken ? 0 : 1}, 1),
                                      kestrow::mlMultiArrayFrom({languageToken}, 1), stop);
    // Empty only when there is no prefill model; caches, masks and cache length then stay as they
    // were. A failing prediction throws instead.
    if (!cache) {
        kestrow::Logging::error("Unable to prefill cache");
        return;
    }
    inputs.prefillKeyCache = *cache->keyCache;
    inputs.prefillValueCache = *cache->valueCache;
    const auto& prompt = inputs.initialPrompt;
    const auto start = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
    // The prefilled positions begin at the start token. It sits at index 0 in the prompts that
    // reach this point through prefillDecoderInputs.
    const std::int64_t insertAt = start == prompt.end() ? 0 : start - prompt.begin();
    updateKVCache(inputs.keyCache, inputs.prefillKeyCache, inputs.valueCache, inputs.prefillValueCache, insertAt);

    const std::int64_t prefilled = dimension(inputs.prefillKeyCache, 3);
    inputs.cacheLength.setValue(0, static_cast<double>(prefilled));
    const auto positions = static_cast<std::int64_t>(inputs.kvCacheUpdateMask.count());
    // The loop includes the position after the prefilled ones, because the next token is written
    // there and must be readable. With 3 prefilled positions, indexes 0 to 3 are opened and their
    // update marks cleared, then index 3 alone is marked for writing.
    for (std::int64_t j = 0; j <= std::min(prefilled, positions - 1); ++j) {
        inputs.kvCacheUpdateMask.setValue(static_cast<std::size_t>(j), 0.0);
        inputs.decoderKeyPaddingMask.setValue(static_cast<std::size_t>(j), 0.0);
    }
    // A completely filled cache has no next position to mark.
    if (prefilled < positions) {
        inputs.kvCacheUpdateMask.setValue(static_cast<std::size_t>(prefilled), 1.0);
    }
}

std::optional<DecodingCache> TextDecoding::prefillKVCache(const MLMultiArray& task, const MLMultiArray& language, std::stop_token stop)
{
    // The prefill holder can exist without a loaded model, so both are checked.
    if (!prefillData || !prefillData->model) {
        return std::nullopt;
    }
    platform::CancellationError::throwIfRequested(stop);
    const TextDecoderCachePrefillOutput output(
        kestrow::asyncPrediction(*prefillData->model, TextDecoderCachePrefillInput(task, language), {}, stop));
    const auto keys = output.featureValue("key_cache_prefill");
    const auto values = output.featureValue("value_cache_prefill");
    // The caller dereferences both caches without checking, so a missing one must throw here. The
    // key cache's rank matters too, since its axis 3 gives the number of prefilled positions.
    if (!keys || !keys->multiArrayValue() || !values || !values->multiArrayValue() || keys->multiArrayValue()->shape().size() < 4) {
        throw WhisperError::prefillFailed("Prefill model gave no key_cache_prefill and value_cache_prefill of rank 4");
    }
    return DecodingCache{*keys->multiArrayValue(), *values->multiArrayValue(), std::nullopt};
}

void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice, MLMultiArray& valueTensor,
                                 const MLMultiArray& valueSlice, std::int64_t insertAtIndex)
{
    // Both caches take the same index, since a position's key and value belong together. Slices of
    // unsuitable rank and negative indexes are ignored.
    copyCachePositions(keyTensor, keySlice, insertAtIndex);
    copyCachePositions(valueTensor, valueSlice, insertAtIndex);
}

void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice, std::int64_t insertAtIndex)
{
    // Weights are stored one row after the given index: 3 writes row 4, and -1 writes row 0. Rows
    // outside the tensor are ignored without an error.
    const std::int64_t row = insertAtIndex + 1;
    if (alignmentTensor.shape().size() < 2 || alignmentSlice.shape().size() < 2 || row < 0 || row >= dimension(alignmentTensor, 0)) {
        return;
    }
    const std::int64_t columns = std::min(dimension(alignmentTensor, 1), dimension(alignmentSlice, 1));
    const auto& tensorStrides = alignmentTensor.strides();
    const auto& sliceStrides = alignmentSlice.strides();
    // Only the first row of the slice is read, clipped to the narrower of the two widths; any
    // remaining columns of the tensor keep their values.
    copyElements(alignmentTensor, row * tensorStrides[0], tensorStrides[1], alignmentSlice, 0, sliceStrides[1], columns);
}

} // namespace vocalith
