/*
 * Checks that Excerpt::head returns the longest start of a text that fits in a number of bytes
 * without splitting a UTF-8 character. The limit is an upper bound: "жж" cut at 3 gives the 2
 * bytes of "ж".
 */
#include "Platform/Text/Excerpt.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

TEST(ExcerptTest, AHeadEndsOnAWholeCharacter)
{
    struct Case {
        std::string_view text;
        std::size_t bytes;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"abc"sv, 5, "abc"sv}, {"abc"sv, 3, "abc"sv}, {"abc"sv, 2, "ab"sv}, {"жж"sv, 3, "ж"sv}, // inside the second letter of two bytes
        {"жж"sv, 4, "жж"sv},   {"語a"sv, 2, ""sv},                                              // inside the first letter of three bytes
        {"語a"sv, 3, "語"sv},  {"😀"sv, 3, ""sv},      {""sv, 0, ""sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Excerpt::head(c.text, c.bytes), c.expected) << c.text << " " << c.bytes;
    }
}

} // namespace
