/*
 * Checks RationalTime, an exact fraction of seconds held in two 64-bit integers, from text and
 * constructor through arithmetic, order, hash and conversion to double. Values are kept reduced
 * with a positive denominator, and the expected numbers rely on that single form. Much of the data
 * sits at the edge of 64 bits, where a result must either be exact or raise RationalTimeError.
 * Table rows print through fcpxmlString, so a failure names the value as it appears in a document.
 */
#include "VelmoraCore/RationalTime.hpp"
#include "Printers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Its magnitude, 2^63, is one more than kMax, so it cannot be negated in 64 bits. That is why it
// appears here both as an allowed input and as a refused result.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The numbers are the reduced ones, and `printed` is written from them, so it can differ from
// `input`.
struct ParseCase {
    std::string input;
    std::int64_t numerator;
    std::int64_t denominator;
    std::string printed;
};

TEST(RationalTimeTest, ParsesAndPrintsDocumentTimes)
{
    // 2002/60000 shares the factor 2 and becomes 1001/30000. A minus sign below the line moves to
    // the top, two of them cancel, and any zero becomes 0/1. A denominator of 1 is left out when
    // printing.
    const std::vector<ParseCase> cases = {
        {"0s", 0, 1, "0s"},
        {"-0s", 0, 1, "0s"},
        {"+7s", 7, 1, "7s"},
        {"00012s", 12, 1, "12s"},
        {"3600s", 3600, 1, "3600s"},
        {"2002/60000s", 1001, 30000, "1001/30000s"},
        {"-5/10s", -1, 2, "-1/2s"},
        {"1/-2s", -1, 2, "-1/2s"},
        {"1/+2s", 1, 2, "1/2s"},
        {"-3/-6s", 1, 2, "1/2s"},
        {"0/7s", 0, 1, "0s"},
        {"9223372036854775807s", kMax, 1, "9223372036854775807s"},
        {"-9223372036854775807s", -kMax, 1, "-9223372036854775807s"},
        // The most negative integer is fine as a numerator when it reduces.
        {"-9223372036854775808/2s", kMin / 2, 1, "-4611686018427387904s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        RationalTime time = RationalTime::fromFCPXML(c.input);
        EXPECT_EQ(time.numerator(), c.numerator);
        EXPECT_EQ(time.denominator(), c.denominator);
        EXPECT_EQ(time.fcpxmlString(), c.printed);
        EXPECT_EQ(time.description(), c.printed);
    }
}

TEST(RationalTimeTest, RejectsMalformedTextWithTheWholeInput)
{
    const std::vector<std::string> inputs = {
        "", "s", "1", "1/2", "1S", "1.5s", " 1s", "1s ", "1 s", "/2s", "1/s", "+s", "-/2s",
        "1/2/3s", "++1s", "1e3s", "9223372036854775808s", "-9223372036854775809s",
        "1/9223372036854775808s", "99999999999999999999999s",
        // No positive counterpart exists, so the value has no 64-bit form.
        "-9223372036854775808s", "1/-9223372036854775808s",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        try {
            RationalTime::fromFCPXML(input);
            // Records a failure without throwing by default, so a text that is parsed by mistake
            // is reported and the loop goes on.
            ADD_FAILURE() << "parsed";
        } catch (const RationalTimeError& error) {
            // The error must carry the complete input, including blanks and signs, and not just
            // the part where parsing stopped.
            EXPECT_EQ(error, RationalTimeError::invalidFormat(input));
            EXPECT_EQ(error.text(), input);
            EXPECT_EQ(std::string(error.what()), "Некорректное время FCPXML: " + input);
        }
    }
}

TEST(RationalTimeTest, ZeroDenominatorIsItsOwnError)
{
    // The text is well formed, so the error is not invalidFormat. This also holds when the
    // numerator is zero or the zero has a minus sign.
    for (const std::string input : {"1/0s", "0/0s", "-5/-0s"}) {
        SCOPED_TRACE(input);
        EXPECT_THROW(
            {
                try {
                    RationalTime::fromFCPXML(input);
                } catch (const RationalTimeError& error) {
                    EXPECT_EQ(error.kind(), RationalTimeError::Case::zeroDenominator);
                    // The inner handler looks at the kind and throws again, because EXPECT_THROW
                    // has to see the exception itself to pass.
                    throw;
                }
            },
            RationalTimeError);
    }
    try {
        RationalTime(3, 0);
        ADD_FAILURE() << "built";
    } catch (const RationalTimeError& error) {
        EXPECT_EQ(error, RationalTimeError::zeroDenominator());
        EXPECT_STREQ(error.what(), "Знаменатель времени не может быть равен нулю");
    }
}

TEST(RationalTimeTest, ErrorsCompareByCaseAndText)
{
    EXPECT_EQ(RationalTimeError::invalidFormat("x"), RationalTimeError::invalidFormat("x"));
    EXPECT_FALSE(RationalTimeError::invalidFormat("x") == RationalTimeError::invalidFormat("y"));
    EXPECT_FALSE(RationalTimeError::invalidFormat("") == RationalTimeError::zeroDenominator());
    EXPECT_EQ(RationalTimeError::zeroDenominator(), RationalTimeError::zeroDenominator());
}

TEST(RationalTimeTest, ConstructorReduces)
{
    struct Case {
        std::int64_t n, d, expectedN, expectedD;
    };
    // Reduction has to come before the change of sign. kMin/kMin becomes 1/1 although neither part
    // can be negated in 64 bits, and 6/kMin is divided by 2 first, giving -3 over 2^62, which
    // -(kMin / 2) spells.
    const std::vector<Case> cases = {
        {2002, 60000, 1001, 30000}, {1, -2, -1, 2},     {-3, -6, 1, 2},       {0, 7, 0, 1},
        {0, -7, 0, 1},              {kMax, kMax, 1, 1}, {kMin, 2, kMin / 2, 1}, {kMin, kMin, 1, 1},
        {6, kMin, -3, -(kMin / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        RationalTime time(c.n, c.d);
        EXPECT_EQ(time.numerator(), c.expectedN);
        EXPECT_EQ(time.denominator(), c.expectedD);
    }
}

TEST(RationalTimeTest, ConstructorRefusesValuesWithoutA64BitForm)
{
    struct Case {
        std::int64_t n, d;
        std::string text;
    };
    // Nothing can be reduced here: 5 and 2^63 share no factor, so the positive denominator would
    // be one above kMax. The error text still shows the exact normalized value, with digits that a
    // 64-bit integer could not hold.
    const std::vector<Case> cases = {
        {kMin, 1, "-9223372036854775808s"},
        {kMin, -1, "9223372036854775808s"},
        {5, kMin, "-5/9223372036854775808s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            RationalTime(c.n, c.d);
            ADD_FAILURE() << "built";
        } catch (const RationalTimeError& error) {
            EXPECT_EQ(error, RationalTimeError::invalidFormat(c.text));
        }
    }
}

TEST(RationalTimeTest, EqualFractionsAreEqualAndHashAlike)
{
    RationalTime half = RationalTime::fromFCPXML("1/2s");
    RationalTime twoQuarters = RationalTime::fromFCPXML("2/4s");
    EXPECT_EQ(half, twoQuarters);
    // Unordered containers need equal values to have equal hashes, or the set below could keep
    // both halves.
    EXPECT_EQ(std::hash<RationalTime>{}(half), std::hash<RationalTime>{}(twoQuarters));
    EXPECT_NE(half, RationalTime(1, 3));

    // Four values go in and three remain, as 1/2 and 2/4 are the same key.
    std::unordered_set<RationalTime> set = {half, twoQuarters, RationalTime(1, 3), RationalTime::zero()};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(RationalTime(), RationalTime::zero());
    // zero() gives a reference to one shared object, not a new value per call.
    EXPECT_EQ(&RationalTime::zero(), &RationalTime::zero());
}

TEST(RationalTimeTest, ArithmeticIsExact)
{
    struct Case {
        RationalTime a, b, sum, difference;
    };
    // 1001/30000 + 1/2 is (1001 + 15000)/30000 = 16001/30000, which is the difference expected
    // when -1/2 is subtracted. In the last row the sum is 2^63 / (2^63 - 2), too large on top
    // until it is halved to 2^62 / (2^62 - 1), so the range check must follow the reduction.
    const std::vector<Case> cases = {
        {RationalTime(1, 3), RationalTime(1, 6), RationalTime(1, 2), RationalTime(1, 6)},
        {RationalTime(1, 2), RationalTime(1, 2), RationalTime(1, 1), RationalTime(0, 1)},
        {RationalTime(3605, 1), RationalTime(3600, 1), RationalTime(7205, 1), RationalTime(5, 1)},
        {RationalTime(1001, 30000), RationalTime(-1, 2), RationalTime(-13999, 30000),
         RationalTime(16001, 30000)},
        // Cross products far beyond 64 bits still reduce to representable results.
        {RationalTime(kMax, kMax - 1), RationalTime(1, kMax - 1), RationalTime(std::int64_t{1} << 62, (std::int64_t{1} << 62) - 1),
         RationalTime(1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.fcpxmlString() + " and " + c.b.fcpxmlString());
        EXPECT_EQ(c.a + c.b, c.sum);
        EXPECT_EQ(c.a - c.b, c.difference);
    }
    EXPECT_EQ((RationalTime(1, 2) - RationalTime(1, 2)).fcpxmlString(), "0s");
}

TEST(RationalTimeTest, ArithmeticRefusesResultsOutside64Bits)
{
    RationalTime max(kMax, 1);
    RationalTime one(1, 1);
    try {
        (void)(max + one);
        ADD_FAILURE() << "added";
    } catch (const RationalTimeError& error) {
        // The error names the exact sum, 2^63, and not a wrapped number.
        EXPECT_EQ(error, RationalTimeError::invalidFormat("9223372036854775808s"));
    }
    // -kMax - 2 is -2^63 - 1, below even kMin.
    EXPECT_THROW((void)(RationalTime(-kMax, 1) - RationalTime(2, 1)), RationalTimeError);
    // Coprime large denominators: the reduced denominator needs about 126 bits.
    EXPECT_THROW((void)(RationalTime(1, kMax) + RationalTime(1, kMax - 1)), RationalTimeError);
    // Values at the limit are still usable as operands; only the result has to fit.
    EXPECT_EQ(max - max, RationalTime::zero());
    EXPECT_EQ(RationalTime(-kMax, 1) + max, RationalTime::zero());
}

TEST(RationalTimeTest, OrdersByValueWithoutOverflow)
{
    struct Case {
        RationalTime a, b;
        bool less;
    };
    // 1/30 is 1000/30000 and so just below 1001/30000. The two fractions near 1 differ by about
    // 1e-38 and are both 1.0 as doubles, so comparing seconds() would call them equal; exact cross
    // products need about 126 bits.
    const std::vector<Case> cases = {
        {RationalTime(1, 30), RationalTime(1001, 30000), true},
        {RationalTime(1, 29), RationalTime(1001, 30000), false},
        {RationalTime(-1, 2), RationalTime::zero(), true},
        {RationalTime(1, 2), RationalTime(1, 2), false},
        {RationalTime(kMax - 1, kMax), RationalTime(kMax - 2, kMax - 1), false},
        {RationalTime(kMax - 2, kMax - 1), RationalTime(kMax - 1, kMax), true},
        {RationalTime(-kMax, 1), RationalTime(kMax, 1), true},
        {RationalTime(1, kMax), RationalTime(-1, kMax), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.fcpxmlString() + " < " + c.b.fcpxmlString());
        EXPECT_EQ(c.a < c.b, c.less);
        // The other three operators must follow from the first, also for equal values, where `<`
        // and `>` are false and `<=` and `>=` are true.
        EXPECT_EQ(c.b > c.a, c.less);
        EXPECT_EQ(c.a >= c.b, !c.less);
        EXPECT_EQ(c.b <= c.a, !c.less);
    }
}

TEST(RationalTimeTest, SecondsAsDouble)
{
    // 1001/30000 has no exact binary form, so this value is rounded and is no substitute for the
    // fraction in comparisons.
    EXPECT_DOUBLE_EQ(RationalTime(1001, 30000).seconds(), 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(RationalTime(-1, 2).seconds(), -0.5);
    EXPECT_DOUBLE_EQ(RationalTime::zero().seconds(), 0.0);
}

} // namespace
} // namespace velmora
