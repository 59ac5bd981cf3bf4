/*
 * Checks a depth test that scans JSON text for brackets without needing the text to be well
 * formed. Most inputs come from a helper that builds alternating arrays and objects of a given
 * depth.
 */
#include "Platform/Foundation/JSONNesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Even levels are arrays and odd ones objects with the key "k": nested(3) gives [{"k":[1]}]. The
// second loop runs backwards so that the closers mirror the openers.
std::string nested(int containers, const std::string& inside = "")
{
    std::string text;
    for (int i = 0; i < containers; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += inside.empty() ? "1" : inside;
    for (int i = containers - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text;
}

TEST(JSONNestingTest, CountsOnlyTheBracketsOutsideStrings)
{
    // With a limit of 2, three open containers pass and a fourth does not. The text after the
    // escaped backslash counts because its string has ended: both containers close, then four new
    // ones open.
    const struct {
        const char* label;
        std::string json;
        bool deeperThanTwo;
    } cases[] = {
        {"a scalar", "7", false},
        {"three containers", nested(3), false},
        {"four containers", nested(4), true},
        {"four one after another", "[][][][{}]", false},
        {"brackets in a string", nested(2, R"("[[[[{{{{")"), false},
        {"an escaped quote keeps the string open", nested(2, R"("\"[[[[")"), false},
        {"an escaped backslash ends before the quote", nested(2, R"("\\")") + "[[[[", true},
        {"brackets after a key's string", R"({"[": [[[1]]]})", true},
        {"unclosed brackets of a malformed text", "[[[[", true},
        {"closing brackets first", "]]]][[[", false},
        {"a string left open", "[\"[[[[[", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(jsonNestsDeeperThan(testCase.json, 2), testCase.deeperThanTwo) << testCase.label;
    }
}

// The outermost container lies inside none: 33 containers nest 32 levels.
TEST(JSONNestingTest, RefusesOneLevelBeyondTheLimit)
{
    EXPECT_TRUE(jsonNestsDeeperThan(std::string(1'000'000, '[') + "\"", 32));
    EXPECT_FALSE(jsonNestsDeeperThan(nested(33), 32));
    EXPECT_TRUE(jsonNestsDeeperThan(nested(34), 32));
}

} // namespace
} // namespace platform
