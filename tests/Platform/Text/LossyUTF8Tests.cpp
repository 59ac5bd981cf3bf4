/*
 * Checks that lossy decoding keeps valid UTF-8 and puts one U+FFFD in place of each maximal
 * ill-formed part.
 */
#include "Platform/Text/LossyUTF8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(LossyUTF8Test, ReplacesEachMaximalIllFormedSubpartOnce)
{
    // Some literals are split because a hex escape takes every hex digit after it: "\xFFb" would
    // be read as one number. A start that could still become a character counts once, as E2 82
    // does, while F0 80 fails at its second byte, so F0 and each 80 are replaced separately.
    const struct {
        std::string label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"valid text is kept", "aé€😀", "aé€😀"},
        {"lone invalid byte",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"truncated three-byte sequence is one subpart", "\xE2\x82", "\uFFFD"},
        {"truncated four-byte sequence at the end", "x\xF0\x9F\x98", "x\uFFFD"},
        {"overlong lead and its trail byte", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"bad second byte after F0", "\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone continuation bytes", "\x80\x80", "\uFFFD\uFFFD"},
        {"cut sequence before ascii",
         "\xE2\x82"
         "a",
         "\uFFFD"
         "a"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(decodingUTF8Lossily(testCase.bytes), testCase.text) << testCase.label;
}

} // namespace
} // namespace platform
