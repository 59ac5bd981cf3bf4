/*
 * Supplies a 32-token vocabulary, helpers that build and read logits, and a decoder that computes
 * its outputs from the step index, so that expected values can be worked out by hand. The decoding
 * loop calls predictLogits, which records its inputs, runs the test's hook and then asks
 * `logitsFor` for the scores. Cache and alignment values encode the step that made them, so a
 * value stored at the wrong position shows. The token ids are repeated in the special tokens, the
 * tokenizer texts and the language set, and have to change together.
 */
#pragma once

// A small vocabulary and a text decoder whose steps follow a script, for exact
// tests of the decoding loop, the filters and the sampler without a model.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "tests/Support/FakeTokenizer.hpp"

namespace vocalith::testing {

// Text tokens 0 ... 9 (1 is the blank), the special tokens from 10, time
// tokens 20 ... 31 ("<|0.00|>" ... "<|0.22|>").
inline constexpr std::int64_t vocabularySize = 32;
// A second language besides English at 12, for tests in which the language is not the default one.
inline constexpr std::int64_t germanToken = 13;
inline constexpr std::int64_t unknownLanguageToken = 14; // "<|zz|>": not a Whisper language

// The order matters: text ids lie below 10, special ids run from 10 to 19 and time ids start at
// 20. The end token is also the first special token, so a comparison with either bound gives the
// same split.
inline SpecialTokens smallSpecialTokens()
{
    return SpecialTokens{.endToken = 10,
                         .englishToken = 12,
                         .noSpeechToken = 18,
                         .noTimestampsToken = 19,
                         .specialTokenBegin = 10,
                         .startOfPreviousToken = 17,
                         .startOfTranscriptToken = 11,
                         .timeTokenBegin = 20,
                         .transcribeToken = 16,
                         .translateToken = 15,
                         .whitespaceToken = 1};
}

// Gives every id below `vocabularySize` a text, so any token the decoder can pick can also be
// decoded.
inline std::shared_ptr<testsupport::FakeTokenizer> smallTokenizer()
{
    std::map<std::int64_t, std::string> texts{{0, "a"},
                                              {1, " "},
                                              {2, " b"},
                                              {3, " c"},
                                              {4, " d"},
                                              {5, "e"},
                                              {6, "f"},
                                              {7, "g"},
                                              {8, "h"},
                                              {9, "i"},
                                              {10, "<|endoftext|>"},
                                              {11, "<|startoftranscript|>"},
                                              {12, "<|en|>"},
                                              {13, "<|de|>"},
                                              {14, "<|zz|>"},
                                              {15, "<|translate|>"},
                                              {16, "<|transcribe|>"},
                                              {17, "<|startofprev|>"},
                                              {18, "<|nospeech|>"},
                                              {19, "<|notimestamps|>"}};
    // Each id is 0.02 s after the one before: 20 gives "<|0.00|>", 25 gives "<|0.10|>" and 31
    // gives "<|0.22|>".
    for (std::int64_t t = 20; t < vocabularySize; ++t) {
        texts[t] = platform::formatC("<|%.2f|>", 0.02 * static_cast<double>(t - 20));
    }
    // The set marks 12, 13 and 14 as language tokens, so the unknown "<|zz|>" counts as one too.
    return std::make_shared<testsupport::FakeTokenizer>(texts, smallSpecialTokens(), std::set<std::int64_t>{12, 13, 14});
}

// Logits [1, 1, V] holding `values`.
inline platform::coreml::MLMultiArray logitsOf(const std::vector<float>& values)
{
    // The array has to be float32, because the copy below writes through a float pointer.
    platform::coreml::MLMultiArray logits({1, 1, static_cast<std::int64_t>(values.size())},
                                          platform::coreml::MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), logits.data<float>());
    return logits;
}

// Reads the storage as one contiguous run of floats, so it suits float32 arrays such as those from
// logitsOf.
inline std::vector<float> valuesOf(const platform::coreml::MLMultiArray& logits)
{
    return std::vector<float>(logits.data<float>(), logits.data<float>() + logits.count());
}

// A logits row in which `token` has the softmax log-probability `logProb` and
// every other id the same lower score.
inline std::vector<float> peak(std::int64_t token, float logProb = -0.01f)
{
    // With the 31 other scores at 0, the softmax is p = e^v / (e^v + 31), which solves to v =
    // ln(31p / (1 - p)). For -0.01, p is about 0.990 and v about 8.03. `logProb` must be below 0,
    // as p = 1 would divide by zero, and above about -3.47 (p = 1/32) for the token to stay on
    // top.
    const double p = std::exp(static_cast<double>(logProb));
    std::vector<float> values(vocabularySize, 0.0f);
    values[static_cast<std::size_t>(token)] = static_cast<float>(std::log(static_cast<double>(vocabularySize - 1) * p / (1.0 - p)));
    return values;
}

// What one scripted step was given.
struct StepRecord {
    std::int64_t inputId;
    std::int64_t cacheLength;
    // Both masks are copied at the time of the step, so later changes to the input arrays do not
    // alter the record.
    std::vector<double> updateMask;
    std::vector<double> paddingMask;
};

// A TextDecoder whose model is a script: the logits of each step come from
// `logitsFor(index, fedToken)`; the step's cache column holds index * 10 + row
// for keys and its negation for values, its alignment row index * 8 + column.
class ScriptedTextDecoder : public TextDecoder {
public:
    static constexpr std::int64_t embedDim = 4;
    // Width of an alignment row; the stub encoder sizes its output by it as well, so the two
    // agree.
    static constexpr std::int64_t window = 6;

    ScriptedTextDecoder()
    {
        tokenizer = smallTokenizer();
        isModelMultilingual = true;
    }

    // Reported as the cache's maximum length, so a test can lower it to reach the end of the cache
    // sooner.
    std::int64_t sequenceLength = 32;
    bool withAlignment = true;
    // Steps answered with no output at all.
    bool answersNothing = false;
    // The default favours token 3 at every step and never the end token, so a test that needs the
    // decoder to end by itself has to script that.
    std::function<std::vector<float>(std::int64_t index, std::int64_t fedToken)> logitsFor = [](std::int64_t, std::int64_t) {
        return peak(3);
    };
    // Runs before each step answers (tests wait on the progress worker here).
    std::function<void(std::int64_t index)> beforeStep;
    std::vector<StepRecord> steps;

    // The prefill model's answer; without one the real lookup runs (and finds no model).
    std::optional<DecodingCache> prefillAnswer;
    // Filled on each request, whether the answer is scripted or comes from the base class.
    std::vector<std::pair<std::int64_t, std::int64_t>> prefillRequests; // (task, language)

    bool supportsWordTimestamps() const override { return withAlignment; }
    std::optional<std::int64_t> logitsSize() const override { return vocabularySize; }
    std::optional<std::int64_t> kvCacheEmbedDim() const override { return embedDim; }
    std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return sequenceLength; }
    std::optional<std::int64_t> windowSize() const override { return window; }
    std::optional<std::int64_t> embedSize() const override { return 8; }

    // The order is part of the contract: the step is recorded first, then the hook runs, and only
    // then may the decoder give no answer. A step without output therefore still appears in
    // `steps`.
    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderMLMultiArrayInputType& input, std::stop_token) override
    {
        // The index is the cache length the caller passed in, not a count of calls, so a loop that
        // starts after a prefill begins at a later index.
        const auto index = static_cast<std::int64_t>(input.cacheLength.value(0));
        const auto fed = static_cast<std::int64_t>(input.inputIds.value(0));
        steps.push_back({fed, index, all(input.kvCacheUpdateMask), all(input.decoderKeyPaddingMask)});
        if (beforeStep) {
            beforeStep(index);
        }
        if (answersNothing) {
            return std::nullopt;
        }
        using platform::coreml::MLMultiArray;
        using platform::coreml::MLMultiArrayDataType;
        MLMultiArray keys({1, embedDim, 1, 1}, MLMultiArrayDataType::float16);
        MLMultiArray values({1, embedDim, 1, 1}, MLMultiArrayDataType::float16);
        for (std::int64_t row = 0; row < embedDim; ++row) {
            // Step 3 gives keys 30 to 33 and values -30 to -33. Four rows fit within the spacing
            // of ten, so no two steps share a number, and small integers like these are exact in
            // float16.
            keys.setValue(static_cast<std::size_t>(row), static_cast<double>(index * 10 + row));
            values.setValue(static_cast<std::size_t>(row), -static_cast<double>(index * 10 + row));
        }
        std::optional<MLMultiArray> alignment;
        if (withAlignment) {
            alignment.emplace(std::vector<std::int64_t>{1, window}, MLMultiArrayDataType::float16);
            for (std::int64_t column = 0; column < window; ++column) {
                // Step 2 gives 16 to 21; the six columns fit within the spacing of eight, so rows
                // of different steps do not overlap.
                alignment->setValue(static_cast<std::size_t>(column), static_cast<double>(index * 8 + column));
            }
        }
        return TextDecoderMLMultiArrayOutputType{logitsOf(logitsFor(index, fed)), DecodingCache{keys, values, alignment}};
    }

    std::optional<DecodingCache> prefillKVCache(const platform::coreml::MLMultiArray& task, const platform::coreml::MLMultiArray& language,
                                                std::stop_token stop) override
    {
        prefillRequests.emplace_back(static_cast<std::int64_t>(task.value(0)), static_cast<std::int64_t>(language.value(0)));
        // A scripted answer wins; otherwise the call goes on to the base class with the same
        // arguments.
        return prefillAnswer ? prefillAnswer : TextDecoder::prefillKVCache(task, language, stop);
    }

    // A prefill model's answer of `positions` positions: keys 100 + position, values -100 - position.
    static DecodingCache prefillOf(std::int64_t positions)
    {
        using platform::coreml::MLMultiArray;
        using platform::coreml::MLMultiArrayDataType;
        MLMultiArray keys({1, embedDim, 1, positions}, MLMultiArrayDataType::float16);
        MLMultiArray values({1, embedDim, 1, positions}, MLMultiArrayDataType::float16);
        for (std::size_t i = 0; i < keys.count(); ++i) {
            // The position is the last axis, so the remainder picks it out of the flat index: with
            // three positions, index 4 is row 1, position 1, and holds 101.
            keys.setValue(i, 100.0 + static_cast<double>(i % static_cast<std::size_t>(positions)));
            values.setValue(i, -100.0 - static_cast<double>(i % static_cast<std::size_t>(positions)));
        }
        return DecodingCache{keys, values, std::nullopt};
    }

private:
    // Flattens an array of any element type into doubles in index order, which lets a test compare
    // a whole mask at once.
    static std::vector<double> all(const platform::coreml::MLMultiArray& array)
    {
        std::vector<double> values(array.count());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = array.value(i);
        return values;
    }
};

} // namespace vocalith::testing
