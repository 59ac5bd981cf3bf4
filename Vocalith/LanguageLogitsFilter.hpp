#pragma once

#include <set>

#include "Vocalith/LogitsFiltering.hpp"

namespace vocalith {

// Lets only language tokens through, for language detection.
class LanguageLogitsFilter : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);

    std::set<std::int64_t> allLanguageTokens;
    // Positions 0 ..< logitsDim are considered; later ones are never touched.
    std::int64_t logitsDim;
    std::int64_t sampleBegin;
    // Every position below logitsDim that is not a language token, increasing.
    std::vector<std::int64_t> nonLanguageTokenIndexes;

    platform::coreml::MLMultiArray& filterLogits(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens) override;

private:
    static std::vector<std::int64_t> getNonLanguageTokenIndexes(std::int64_t logitsDim, const std::set<std::int64_t>& allLanguageTokens);
};

} // namespace vocalith
