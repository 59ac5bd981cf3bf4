#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace vocalith {

// One rule over the scores of the next token: it sets the logits of tokens
// that must not come next to minus infinity, in place, and hands the same
// array back. Logits are float32 [1, 1, V]; `tokens` is the window's token list
// so far (the prompt, then the tokens sampled in this window).
class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;

    virtual platform::coreml::MLMultiArray& filterLogits(platform::coreml::MLMultiArray& logits,
                                                         const std::vector<std::int64_t>& tokens) = 0;

protected:
    LogitsFiltering() = default;
    LogitsFiltering(const LogitsFiltering&) = default;
    LogitsFiltering& operator=(const LogitsFiltering&) = default;
};

namespace LogitsFilterSupport {

// Minus infinity at each vocabulary position of float32 logits [1, 1, V];
// positions outside 0 ..< V are skipped.
void suppress(platform::coreml::MLMultiArray& logits, std::span<const std::int64_t> positions);

// Minus infinity at positions begin ..< end, clamped to the vocabulary.
void suppressRange(platform::coreml::MLMultiArray& logits, std::int64_t begin, std::int64_t end);

} // namespace LogitsFilterSupport

} // namespace vocalith
