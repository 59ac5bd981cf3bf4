#include "tests/Support/RussianLocale.hpp"
#include "tools/MLProgramBuilder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tools {
namespace {

// The program text's float literals, in the C "%a" form, under any locale: printf wrote a
// Russian desktop's decimal comma ("0x1,8p+0"), which no program parser reads.
TEST(MLProgramBuilderTest, FloatLiteralsAreHexadecimalWithAPointInAnyLocale)
{
    const std::vector<std::pair<double, std::string>> rows = {
        {1.5, "0x1.8p+0"},
        {1.0, "0x1p+0"},
        {-0.1, "-0x1.999999999999ap-4"},
        {65504.0, "0x1.ffcp+15"},
        {0.0, "0x0p+0"},
        {-0.0, "-0x0p+0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    const auto check = [&rows] {
        for (const auto& [value, text] : rows) EXPECT_EQ(floatLiteral(value), text) << text;
    };
    check();
    const testsupport::RussianLocale russian;
    if (!russian.active()) GTEST_SKIP() << "no Russian locale on this machine";
    check();
}

} // namespace
} // namespace velmora::tools
