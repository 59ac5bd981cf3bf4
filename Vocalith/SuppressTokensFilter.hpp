#pragma once

#include "Vocalith/LogitsFiltering.hpp"

namespace vocalith {

// Forbids a fixed list of tokens at every step.
class SuppressTokensFilter : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

    std::vector<std::int64_t> suppressTokens;
    // Vocabulary positions written at each step, built once.
    std::vector<std::int64_t> suppressTokenIndexes;

    platform::coreml::MLMultiArray& filterLogits(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens) override;
};

} // namespace vocalith
