/*
 * Checks which logits each filter sets to minus infinity for a given list of tokens so far. The
 * tests go through apply, which runs a filter on a fresh array and returns the newly suppressed
 * positions, while suppressedPositions also fails the test if another value changed. Most inputs
 * come from textAhead, which keeps the probability rule for time tokens out of play; two tests at
 * the end set their own values to reach that rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ScriptedDecoding.hpp"
#include "Vocalith/LanguageLogitsFilter.hpp"
#include "Vocalith/SuppressBlankFilter.hpp"
#include "Vocalith/SuppressTokensFilter.hpp"
#include "Vocalith/TimestampRulesFilter.hpp"

namespace vocalith {
namespace {

using testing::logitsOf;
using testing::smallSpecialTokens;
using testing::valuesOf;
using testing::vocabularySize;

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Text and special tokens clearly ahead of the time tokens, so the probability
// rule stays quiet.
std::vector<float> textAhead()
{
    // The time tokens stay at 0. Twelve of them together weigh ln 12 = 2.48, well below the 5.0 of
    // a text token.
    std::vector<float> values(vocabularySize, 0.0f);
    for (int t = 0; t < 20; ++t) values[static_cast<std::size_t>(t)] = 5.0f;
    return values;
}

// Positions that became minus infinity; every other position must be unchanged.
std::set<std::int64_t> suppressedPositions(const std::vector<float>& before, const platform::coreml::MLMultiArray& after)
{
    const auto values = valuesOf(after);
    std::set<std::int64_t> suppressed;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A position that was minus infinity beforehand is not reported. It goes to the other
        // branch, where it compares equal to itself.
        if (values[i] == minusInfinity && before[i] != minusInfinity) {
            suppressed.insert(static_cast<std::int64_t>(i));
        } else {
            EXPECT_EQ(values[i], before[i]) << "position " << i << " changed";
        }
    }
    return suppressed;
}

// The end is exclusive, and plus is taken by value so the extra ids can be merged into it and
// returned.
std::set<std::int64_t> range(std::int64_t begin, std::int64_t end, std::set<std::int64_t> plus = {})
{
    for (auto i = begin; i < end; ++i) plus.insert(i);
    return plus;
}

std::set<std::int64_t> apply(LogitsFiltering& filter, const std::vector<float>& values, const std::vector<std::int64_t>& tokens)
{
    auto logits = logitsOf(values);
    auto& returned = filter.filterLogits(logits, tokens);
    // The filter works in place and returns the array it was given, so logits can be read
    // afterwards.
    EXPECT_EQ(&returned, &logits);
    return suppressedPositions(values, logits);
}

TEST(SuppressTokensFilterTest, ForbidsTheListedTokensAtEveryStepAndSkipsIdsOutsideTheVocabulary)
{
    // 500 lies past the 32 entries of the small vocabulary and must be skipped, not written.
    SuppressTokensFilter filter({3, 7, 500});
    EXPECT_EQ(apply(filter, textAhead(), {}), (std::set<std::int64_t>{3, 7}));
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16, 20, 4}), (std::set<std::int64_t>{3, 7}));
}

TEST(SuppressBlankFilterTest, ActsOnlyAtTheFirstSampledPosition)
{
    // With a sample begin of 4, the filter acts on a list of exactly four tokens, not on three or
    // five. Of the two ids it forbids, 10 is the end token.
    SuppressBlankFilter filter(smallSpecialTokens(), 4);
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16}), std::set<std::int64_t>{});
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16, 20}), (std::set<std::int64_t>{1, 10}));
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16, 20, 3}), std::set<std::int64_t>{});
}

TEST(LanguageLogitsFilterTest, KeepsOnlyLanguageTokensBelowTheLogitsDimensionFromSampleBegin)
{
    // The dimension 24 is below the real 32, so ids 24 to 31 stay untouched even though they are
    // no language tokens. Unlike the blank filter, this one goes on acting after the first sampled
    // position.
    LanguageLogitsFilter filter({12, 13, 14}, 24, 4);
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16}), std::set<std::int64_t>{});
    std::set<std::int64_t> expected = range(0, 24);
    for (auto language : {12, 13, 14}) expected.erase(language);
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16, 20}), expected);
    EXPECT_EQ(apply(filter, textAhead(), {11, 12, 16, 20, 3}), expected);
}

// One row of the rule table: the tokens so far and the exact set of ids that must be suppressed.
// In TextThenTimeForbidsTextAndEarlierTimes the sampled tokens are 3 and 22, so text 0 to 9 goes,
// as do 19 and the times 20 and 21, while the end token 10 and the times from 22 on stay.
struct TimestampCase {
    std::string name;
    std::vector<std::int64_t> tokens; // prompt of 4 (sampleBegin 4) unless said otherwise
    std::set<std::int64_t> suppressed;
    // When true, the rules depend on finding a task token in the list; a row without one expects
    // nothing suppressed, not even 19. When false, sampleBegin is used as given.
    bool multilingual = true;
    std::int64_t sampleBegin = 4;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimestampCase. Failures then show the row's name.
void PrintTo(const TimestampCase& c, std::ostream* out) { *out << c.name; }

class TimestampRulesFilterTest : public ::testing::TestWithParam<TimestampCase> {};

// With the small vocabulary: text 0 ... 9, end 10, no-timestamps 19, time tokens 20 ... 31.
const TimestampCase timestampCases[] = {
    {"FirstSampledPositionOnlyForbidsNoTimestamps", {11, 12, 16, 20}, {19}},
    {"OneSampledTimeTokenForbidsEveryTimeToken", {11, 12, 16, 20, 22}, range(20, 32, {19})},
    {"TextThenTimeForbidsTextAndEarlierTimes", {11, 12, 16, 20, 3, 22}, range(0, 10, {19, 20, 21})},
    {"TwoTimeTokensForbidEveryTimeTokenButNotTheEnd", {11, 12, 16, 20, 3, 22, 23}, range(20, 32, {19})},
    {"TimeThenTextForbidsTimesUpToTheLast", {11, 12, 16, 20, 22, 3}, {19, 20, 21, 22}},
    {"BeforeTheSampleBeginNothing", {11, 12, 16}, {}},
    // A previous-text prompt moves the task token past the first three positions.
    {"TaskTokenAfterAPreviousTextPromptStillStartsTheRules", {17, 4, 5, 11, 12, 16, 20, 22}, range(20, 32, {19}), true, 7},
    {"NoTaskTokenInAMultilingualPromptNoRules", {17, 4, 5, 11, 12, 20, 22}, {}, true, 6},
    {"EnglishOnlyUsesTheStoredSampleBegin", {11, 20, 22}, range(20, 32, {19}), false, 2},
};

TEST_P(TimestampRulesFilterTest, SuppressesWhatTheRulesForbid)
{
    const auto& c = GetParam();
    TimestampRulesFilter filter(smallSpecialTokens(), c.sampleBegin, std::nullopt, c.multilingual);
    EXPECT_EQ(apply(filter, textAhead(), c.tokens), c.suppressed);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row's name must be too.
INSTANTIATE_TEST_SUITE_P(Rules, TimestampRulesFilterTest, ::testing::ValuesIn(timestampCases),
                         [](const auto& info) { return info.param.name; });

TEST(TimestampRulesFilterProbabilityTest, TextIsForbiddenWhenTimeTokensTogetherOutweighTheBestTextToken)
{
    TimestampRulesFilter filter(smallSpecialTokens(), 4, std::nullopt, true);
    // Twelve time tokens at 1.0 sum to log-probability 1 + ln 12 = 3.48 above the
    // common normaliser; the best text token stands at 3.0.
    std::vector<float> values(vocabularySize, 0.0f);
    values[3] = 3.0f;
    for (int t = 20; t < vocabularySize; ++t) values[static_cast<std::size_t>(t)] = 1.0f;
    // Everything below the time tokens goes, including the end token 10 and the no-timestamps
    // token 19.
    EXPECT_EQ(apply(filter, values, {11, 12, 16, 20}), range(0, 20));

    // The best text token now outweighs the time tokens, so the probability rule is quiet and just
    // the no-timestamps token is forbidden.
    values[3] = 3.5f; // now 3.5 > 3.48
    EXPECT_EQ(apply(filter, values, {11, 12, 16, 20}), std::set<std::int64_t>{19});
}

TEST(TimestampRulesFilterProbabilityTest, EqualMassDoesNotSuppressText)
{
    TimestampRulesFilter filter(smallSpecialTokens(), 4, std::nullopt, true);
    // With the rest at minus infinity, tokens 3 and 25 each have probability one half, and a tie
    // must not count as outweighing. Token 19 is impossible from the start, so suppressedPositions
    // does not list it.
    std::vector<float> values(vocabularySize, minusInfinity);
    values[3] = 2.0f;
    values[25] = 2.0f; // the only live time token: its mass equals the best text token's
    EXPECT_EQ(apply(filter, values, {11, 12, 16, 20}), std::set<std::int64_t>{}); // 3 stays
}

} // namespace
} // namespace vocalith
