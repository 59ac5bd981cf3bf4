#pragma once

#include "Vocalith/LogitsFiltering.hpp"
#include "Vocalith/SpecialTokens.hpp"

namespace vocalith {

// Forbids a blank and the end token as the first sampled token of a window.
class SuppressBlankFilter : public LogitsFiltering {
public:
    // `sampleBegin`: the token-list length at which the window's first token
    // is sampled, that is the length of its initial prompt.
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

    SpecialTokens specialTokens;
    std::int64_t sampleBegin;
    // The whitespace and end tokens.
    std::vector<std::int64_t> suppressTokenIndexes;

    platform::coreml::MLMultiArray& filterLogits(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens) override;
};

} // namespace vocalith
