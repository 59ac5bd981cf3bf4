/*
 * Restricts one decoding step's logits so that the next sampled token respects the grammar of time
 * tokens. It first finds where sampling began in the token list, then suppresses ids according to
 * the last sampled tokens, and finally compares time tokens with the rest. The logits are changed
 * in place and the same array is returned, so later filters see the suppressed values.
 */
#include "Vocalith/TimestampRulesFilter.hpp"

#include <algorithm>

#include "Vocalith/VectorMath.hpp"

namespace vocalith {

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      maxInitialTimestampIndex(maxInitialTimestampIndex),
      isModelMultilingual(isModelMultilingual)
{
}

platform::coreml::MLMultiArray& TimestampRulesFilter::filterLogits(platform::coreml::MLMultiArray& logits,
                                                                   const std::vector<std::int64_t>& tokens)
{
    const auto begin = sampleBeginFor(tokens);
    // A list shorter than the prompt has no sampling step to constrain yet, so the logits pass
    // through unchanged.
    if (!begin || static_cast<std::int64_t>(tokens.size()) < *begin) {
        return logits;
    }
    LogitsFilterSupport::suppress(logits, std::span(&specialTokens.noTimestampsToken, 1));
    // At exactly `begin` tokens nothing has been sampled, and the pair rules would read the back
    // of an empty span.
    if (static_cast<std::int64_t>(tokens.size()) > *begin) {
        applyPairAndOrderRules(logits, tokens, *begin);
    }
    // This test comes last so that it weighs the logits left by the rules above, not the raw ones.
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits)) {
        LogitsFilterSupport::suppressRange(logits, 0, specialTokens.timeTokenBegin);
    }
    return logits;
}

std::optional<std::int64_t> TimestampRulesFilter::sampleBeginFor(const std::vector<std::int64_t>& tokens) const
{
    if (!isModelMultilingual) {
        return sampleBegin;
    }
    // The task token may stand anywhere in the prompt: a previous-text prompt
    // comes before start of transcript, language and task.
    const auto searched = std::min<std::int64_t>(static_cast<std::int64_t>(tokens.size()), std::max<std::int64_t>(3, sampleBegin));
    for (std::int64_t p = 0; p < searched; ++p) {
        const auto token = tokens[static_cast<std::size_t>(p)];
        if (token == specialTokens.transcribeToken || token == specialTokens.translateToken) {
            // Sampling starts after the task token but not before `sampleBegin`: a task token at
            // index 2 gives 3, or 5 when `sampleBegin` is 5.
            return std::max(p + 1, sampleBegin);
        }
    }
    return std::nullopt;
}

void TimestampRulesFilter::applyPairAndOrderRules(platform::coreml::MLMultiArray& logits, const std::vector<std::int64_t>& tokens,
                                                  std::int64_t begin) const
{
    const auto sampled = std::span(tokens).subspan(static_cast<std::size_t>(begin));
    const std::int64_t timeBegin = specialTokens.timeTokenBegin;
    const bool lastIsTime = sampled.back() >= timeBegin;
    // A lone sampled token counts as following a time token, so an opening time token must be
    // followed by something other than a second one.
    const bool penultimateIsTime = sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
    // After two time tokens the next must not be a time token. After text and then one time token,
    // ids below the end token are suppressed, which leaves the closing time token's partner or the
    // end.
    if (lastIsTime && penultimateIsTime) {
        LogitsFilterSupport::suppressRange(logits, timeBegin, static_cast<std::int64_t>(logits.count()));
    } else if (lastIsTime) {
        LogitsFilterSupport::suppressRange(logits, 0, specialTokens.endToken);
    }

    // With `timeBegin` 100, sampled 105, 7, 108 gives bound 108, so 100 to 107 are suppressed and
    // 108 may repeat. Sampled 105, 7 gives bound 106, so 105 goes too.
    const auto lastTime = std::find_if(sampled.rbegin(), sampled.rend(), [&](auto token) { return token >= timeBegin; });
    if (lastTime != sampled.rend()) {
        // A closing time token may repeat the opening one; anything later must grow.
        const std::int64_t bound = lastIsTime && !penultimateIsTime ? *lastTime : *lastTime + 1;
        LogitsFilterSupport::suppressRange(logits, timeBegin, bound);
    }
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::coreml::MLMultiArray& logits) const
{
    // log P(time tokens) > max log P(text token) compares the log-sum-exp of the
    // time logits with the largest logit below them: the normaliser cancels.
    const std::span values(logits.data<float>(), logits.count());
    // Clamping keeps the split inside the array, so both subspans stay valid even when the logits
    // hold fewer entries than `timeTokenBegin`.
    const auto split =
        static_cast<std::size_t>(std::clamp<std::int64_t>(specialTokens.timeTokenBegin, 0, static_cast<std::int64_t>(values.size())));
    const float timestampLogProb = VectorMath::logSumExp(values.subspan(split));
    const float maxTextTokenLogProb = VectorMath::maxScaled(values.first(split), 1.0f);
    return timestampLogProb > maxTextTokenLogProb;
}

} // namespace vocalith
