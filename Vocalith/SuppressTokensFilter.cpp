/*
 * Suppresses the same positions in the logits on every call, whatever tokens came before.
 */
#include "Vocalith/SuppressTokensFilter.hpp"

#include <utility>

namespace vocalith {

// The second initialiser needs this->, because the parameter of the same name has already been
// moved from.
SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens(std::move(suppressTokens)),
      suppressTokenIndexes(this->suppressTokens)
{
}

platform::coreml::MLMultiArray& SuppressTokensFilter::filterLogits(platform::coreml::MLMultiArray& logits,
                                                                   const std::vector<std::int64_t>& /*tokens*/)
{
    LogitsFilterSupport::suppress(logits, suppressTokenIndexes);
    return logits;
}

} // namespace vocalith
