#pragma once

#include <optional>

#include "Vocalith/LogitsFiltering.hpp"
#include "Vocalith/SpecialTokens.hpp"

namespace vocalith {

// The grammar of time tokens: they come in pairs, never decrease, and only
// time tokens may follow when time tokens together are likelier than any
// single text token.
class TimestampRulesFilter : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin, std::optional<std::int64_t> maxInitialTimestampIndex,
                         bool isModelMultilingual);

    SpecialTokens specialTokens;
    // Token-list length at which sampling starts (the initial prompt's length).
    std::int64_t sampleBegin;
    // Kept for callers; no rule limits the first time token.
    std::optional<std::int64_t> maxInitialTimestampIndex;
    bool isModelMultilingual;

    platform::coreml::MLMultiArray& filterLogits(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens) override;

private:
    // Where the sampled tokens begin, or none when a multilingual prompt holds
    // no task token (then no rule applies).
    [[nodiscard]] std::optional<std::int64_t> sampleBeginFor(const std::vector<std::int64_t>& tokens) const;
    void applyPairAndOrderRules(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens, std::int64_t begin) const;
    // Whether the summed probability of the time tokens is strictly above that
    // of the most probable token below them.
    [[nodiscard]] bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::coreml::MLMultiArray& logits) const;
};

} // namespace vocalith
