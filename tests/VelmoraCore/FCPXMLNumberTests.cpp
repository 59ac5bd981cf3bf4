/*
 * Runs one table of doubles through FCPXMLNumber::format twice, first in the locale the test
 * starts with and then under a Russian one, expecting identical text both times.
 */
#include "VelmoraCore/FCPXMLNumber.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"
#include "tests/Support/RussianLocale.hpp"

namespace velmora {
namespace {

TEST(FCPXMLNumberTest, NumbersAreWrittenWithAPoint)
{
    struct Case {
        double value;
        const char* text;
    };
    // The rows imply rounding to six decimals with trailing zeros dropped: 12.3456789 gives
    // 12.345679, and 1.25e-7 rounds to 0. A negative that rounds to zero loses its sign, large
    // values get no exponent, and NaN and infinity become 0.
    const std::vector<Case> cases = {
        {84, "84"},
        {0.5, "0.5"},
        {1.25e-7, "0"},
        {-0.0000004, "0"},
        {-0.0, "0"},
        {12.3456789, "12.345679"},
        {1920, "1920"},
        {-25.6481, "-25.6481"},
        {1e21, "1000000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    auto check = [&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(FCPXMLNumber::format(c.value), c.text);
        }
    };
    check();

    // A Russian user's locale writes decimal commas; the document must not.
    const testsupport::RussianLocale russian;
    if (!russian.active()) GTEST_SKIP() << "no Russian locale on this machine";
    // Shows that the locale really affects C formatting; otherwise the second check would prove
    // nothing new.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
    check();
}

} // namespace
} // namespace velmora
