/*
 * Suppresses two token positions in the logits when the token list has exactly the length given at
 * construction, and leaves the logits alone at other lengths.
 */
#include "Vocalith/SuppressBlankFilter.hpp"

namespace vocalith {

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      suppressTokenIndexes{specialTokens.whitespaceToken, specialTokens.endToken}
{
}

platform::coreml::MLMultiArray& SuppressBlankFilter::filterLogits(platform::coreml::MLMultiArray& logits,
                                                                  const std::vector<std::int64_t>& tokens)
{
    // With sampleBegin 4, a list of 4 tokens is filtered and one of 5 is not.
    if (static_cast<std::int64_t>(tokens.size()) == sampleBegin) {
        LogitsFilterSupport::suppress(logits, suppressTokenIndexes);
    }
    return logits;
}

} // namespace vocalith
