#include "KestrowCore/StringExtensions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// One token per blank-separated word.
std::vector<int> wordTokens(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<int> tokens;
    std::string word;
    while (stream >> word) {
        // The values only number the words, so "One, two" gives {0, 1}. What matters to the cases
        // is the size, which is compared with minTokens.
        tokens.push_back(static_cast<int>(tokens.size()));
    }
    return tokens;
}

TEST(StringExtensionsTest, FindsTheLastNaturalBoundary)
{
    struct Case {
        std::string text;
        int minTokens;
        std::optional<std::string> expected;
    };
    // minTokens applies to the text before the cut. "One," is one word, enough for a minimum of 1
    // but not of 2, so the second such case falls back to the last blank and keeps three words.
    const std::vector<Case> cases = {
        {"Hello world. This is", 2, "Hello world."},
        // The sentence is too short and there is no clause mark: the text before the last blank.
        {"Hello world. This is", 3, "Hello world. This"},
        {"Hello world. This is", 4, std::nullopt},
        {"Nothingtocut", 1, std::nullopt},
        {"", 0, std::nullopt},
        {"One, two three four", 1, "One,"},
        {"One, two three four", 2, "One, two three"},
        {"Wait! really? yes and", 2, "Wait! really?"},
        {"  Spaced out.   tail", 2, "Spaced out."},
        {"first line\nsecond", 2, "first line"},
        {"alpha \u2013 beta gamma", 2, "alpha \u2013"},
        {"pre-trained model", 1, "pre-"},
        // A full stop carrying a combining accent is another character.
        {"Hello world.\u0301 next", 1, "Hello world.\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" min " << c.minTokens);
        EXPECT_EQ(lastNaturalBoundary(c.text, c.minTokens, wordTokens), c.expected);
    }
}

TEST(StringExtensionsTest, TrimsARepeatedCharacterFromTheEnd)
{
    struct Case {
        std::string text;
        std::string character;
        int upto;
        std::string expected;
    };
    // upto is a ceiling on the removals: "a///" loses two slashes with 2 and all three with 5,
    // while zero and negative values remove nothing. Only the trailing run counts, so "/a/" keeps
    // its first slash. The en dash takes several bytes but is removed as one character.
    const std::vector<Case> cases = {
        {"openai_whisper-small//", "/", 1, "openai_whisper-small/"},
        {"a///", "/", 5, "a"},
        {"a///", "/", 2, "a/"},
        {"abc/", "/", 0, "abc/"},
        {"abc/", "/", -1, "abc/"},
        {"abc", "/", 2, "abc"},
        {"", "/", 3, ""},
        {"///", "/", 9, ""},
        {"/a/", "/", 9, "/a"},
        {"x\u2013\u2013", "\u2013", 1, "x\u2013"},
        // A slash with a combining mark is not a slash.
        {"a/\u0301", "/", 1, "a/\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" upto " << c.upto);
        EXPECT_EQ(trimmingFromEnd(c.text, c.character, c.upto), c.expected);
    }
}

TEST(StringExtensionsTest, MatchesShellPatterns)
{
    const std::vector<std::string> names = {
        "openai_whisper-tiny",
        "openai_whisper-tiny.en",
        "openai_whisper-large-v3",
        "distil-whisper_distil-large-v3",
        "models/openai_whisper-base",
        ".hidden-tiny",
        "a[b]c",
        "star*name",
        "q?x",
        "qzx",
    };
    struct Case {
        std::string glob;
        std::vector<std::string> expected;
    };
    // A pattern has to cover the whole name, and results keep the order of names. Unescaped,
    // "a[b]c" stands for "abc", which is not in the list, so the literal name needs the backslash.
    const std::vector<Case> cases = {
        {"*tiny*", {"openai_whisper-tiny", "openai_whisper-tiny.en", ".hidden-tiny"}},
        {"openai_*", {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-large-v3"}},
        // Without flags "*" crosses "/".
        {"*base", {"models/openai_whisper-base"}},
        {"*large-v?", {"openai_whisper-large-v3", "distil-whisper_distil-large-v3"}},
        {"openai_whisper-[bt]*", {"openai_whisper-tiny", "openai_whisper-tiny.en"}},
        {"openai_whisper-[a-m]*", {"openai_whisper-large-v3"}},
        {"[!a-z]*", {".hidden-tiny"}},
        {"q[?]x", {"q?x"}},
        {"q?x", {"q?x", "qzx"}},
        {"q\\?x", {"q?x"}},
        {"star\\*name", {"star*name"}},
        {"a\\[b]c", {"a[b]c"}},
        {"a[b]c", {}},
        {"openai_whisper-tiny", {"openai_whisper-tiny"}},
        {"", {}},
        {"*", names},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glob);
        EXPECT_EQ(matching(names, c.glob), c.expected);
    }
}

} // namespace
} // namespace kestrow
