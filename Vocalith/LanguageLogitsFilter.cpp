/*
 * Lets only language tokens keep a chance of being sampled by setting the other positions to minus
 * infinity. The positions are worked out once, at construction, and each call to filterLogits
 * passes that list on to LogitsFilterSupport.
 */
#include "Vocalith/LanguageLogitsFilter.hpp"

#include <utility>

namespace vocalith {

// The index list is declared last, so the set is already in place when it is built; `this->` is
// needed because the parameter has been moved from. Changing the public fields later does not
// rebuild the list.
LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin)
    : allLanguageTokens(std::move(allLanguageTokens)),
      logitsDim(logitsDim),
      sampleBegin(sampleBegin),
      nonLanguageTokenIndexes(getNonLanguageTokenIndexes(logitsDim, this->allLanguageTokens))
{
}

platform::coreml::MLMultiArray& LanguageLogitsFilter::filterLogits(platform::coreml::MLMultiArray& logits,
                                                                   const std::vector<std::int64_t>& tokens)
{
    // Shorter token lists leave the logits untouched.
    if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin) {
        LogitsFilterSupport::suppress(logits, nonLanguageTokenIndexes);
    }
    return logits;
}

std::vector<std::int64_t> LanguageLogitsFilter::getNonLanguageTokenIndexes(std::int64_t logitsDim,
                                                                           const std::set<std::int64_t>& allLanguageTokens)
{
    std::vector<std::int64_t> indexes;
    for (std::int64_t i = 0; i < logitsDim; ++i) {
        if (!allLanguageTokens.contains(i)) {
            indexes.push_back(i);
        }
    }
    return indexes;
}

} // namespace vocalith
