/*
 * Runs one table of byte counts through formatByteCount() twice, first in the locale the process
 * has and then under a Russian one, where a decimal comma taken from the locale would fail the
 * rows with decimals.
 */
#include "VelmoraSubtitlesApp/FormatByteCount.hpp"
#include "tests/Support/RussianLocale.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

TEST(FormatByteCountTest, EachUnitWithItsDecimals)
{
    // Units step by 1000. KB shows no decimals, MB up to one and GB up to two, with trailing zeros
    // dropped: 487'654'321 gives 487.7 MB, 2'000'000 just 2 MB. The smallest int64 has no positive
    // counterpart in its type, so plain negation cannot strip its sign.
    const std::vector<std::pair<std::int64_t, std::string>> rows = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12'499, "12 KB"},
        {999'499, "999 KB"},
        // Rounding carries into the next unit.
        {999'500, "1 MB"},
        {487'654'321, "487.7 MB"},
        {2'000'000, "2 MB"},
        {1'234'567'890, "1.23 GB"},
        {2'000'000'000, "2 GB"},
        {1'500'000'000'000, "1.5 TB"},
        {-2048, "-2 KB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(formatByteCount(bytes), text) << bytes;
    }
    // The same texts under a Russian desktop's locale, which Qt sets for the process.
    const testsupport::RussianLocale russian;
    if (!russian.active()) GTEST_SKIP() << "no Russian locale on this machine";
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(formatByteCount(bytes), text) << bytes;
    }
}

} // namespace
} // namespace velmora::app
