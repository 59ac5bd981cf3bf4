/*
 * Tests the general helpers through one header: rounding, paths, batches, ordered sets, text
 * boundaries, end trimming, shell patterns and machine information. Most tests walk a table of
 * inputs and expected results, with a trace naming the failing row. The cpuinfo parsers are given
 * fixed text, whereas the machine information test asks the running system and so checks mostly
 * relations between values, not the values themselves.
 */
#include "KestrowCore/FoundationExtensions.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Support/ScopedEnvironment.hpp"

namespace kestrow {
namespace {

TEST(FoundationExtensionsTest, RoundsHalvesAwayFromZero)
{
    struct Case {
        float value;
        int decimals;
        float expected;
    };
    // The comparison is exact, so each result must be the very float the literal denotes, such as
    // 0.988f for 0.98765 at three decimals.
    const std::vector<Case> cases = {
        {0.125f, 2, 0.13f}, {-0.125f, 2, -0.13f}, {1.23456f, 2, 1.23f}, {2.5f, 0, 3.0f},
        {-2.5f, 0, -3.0f},  {0.4999f, 0, 0.0f},   {1.0f, 3, 1.0f},      {0.98765f, 3, 0.988f},
        {123.0f, 0, 123.0f}, {0.0f, 2, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(rounded(c.value, c.decimals), c.expected);
    }
}

TEST(FoundationExtensionsTest, ResolvesAbsolutePaths)
{
    const testsupport::ScopedEnvironment home("HOME", "/home/tester");
    // Taken at run time, since the expected results for relative and empty paths start with the
    // folder the tests run in.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"~/models/file.bin", "/home/tester/models/file.bin"},
        {"~", "/home/tester"},
        {"/abs/file.txt", "/abs/file.txt"},
        {"file.txt", cwd + "/file.txt"},
        {"dir/sub/", cwd + "/dir/sub"},
        {"", cwd},
        // An unknown user's tilde stays as it is and the path is relative.
        {"~no_such_user_kestrow/x", cwd + "/~no_such_user_kestrow/x"},
        {"a~/b", cwd + "/a~/b"},
    };
    // The helper is reached here through the general header, with the same expectations as in its
    // own test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileManager::resolveAbsolutePath(c.path), c.expected);
    }
}

TEST(FoundationExtensionsTest, CutsIntoBatches)
{
    struct Case {
        std::vector<int> elements;
        int size;
        std::vector<std::vector<int>> expected;
    };
    // Sizes of zero and below must return an empty result instead of looping or dividing by zero.
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4, 5, 6}, 3, {{0, 1, 2}, {3, 4, 5}, {6}}},
        {{1, 2, 3, 4, 5}, 5, {{1, 2, 3, 4, 5}}},
        {{1, 2}, 5, {{1, 2}}},
        {{1, 2, 3}, 1, {{1}, {2}, {3}}},
        {{}, 3, {}},
        {{1, 2, 3}, 0, {}},
        {{1, 2, 3}, -2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elements.size() << " by " << c.size);
        EXPECT_EQ(batched(c.elements, c.size), c.expected);
    }
}

TEST(FoundationExtensionsTest, OrderedSetKeepsFirstOccurrences)
{
    // The first occurrence decides the place: 3 stays ahead of 1 although both come again later.
    EXPECT_EQ(orderedSet(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(orderedSet(std::vector<std::string>{"tiny", "base", "tiny", "small", "base"}),
              (std::vector<std::string>{"tiny", "base", "small"}));
    EXPECT_TRUE(orderedSet(std::vector<int>{}).empty());
}

// One token per blank-separated word.
std::vector<int> wordTokens(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<int> tokens;
    std::string word;
    while (stream >> word) {
        tokens.push_back(static_cast<int>(tokens.size()));
    }
    return tokens;
}

// The expected order of preference is a sentence end or line break, then a clause mark such as a
// comma or dash, then the last blank. A candidate with fewer than minTokens tokens is passed over,
// and when none is long enough there is no result.
TEST(FoundationExtensionsTest, FindsTheLastNaturalBoundary)
{
    struct Case {
        std::string text;
        int minTokens;
        std::optional<std::string> expected;
    };
    // In the first row "Hello world." has two tokens and meets the minimum of 2. With a minimum of
    // 4 even the text before the last blank, "Hello world. This", has only three, so nothing is
    // returned. For "One, two three four", the comma serves at a minimum of 1, but at 2 "One," is
    // too short and the cut moves to the last blank. Blanks around the result are removed, as the
    // "Spaced out." row shows.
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

// The count upto is a maximum: "a///" with 2 loses two slashes and keeps one, while with 5 it
// loses the three it has.
TEST(FoundationExtensionsTest, TrimsARepeatedCharacterFromTheEnd)
{
    struct Case {
        std::string text;
        // A string rather than a char, because a character such as the en dash takes several bytes
        // in UTF-8 and must be removed whole and counted once.
        std::string character;
        int upto;
        std::string expected;
    };
    // Zero and negative counts remove nothing, and a leading slash survives as soon as another
    // character stands between it and the end.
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

// A pattern has to match the whole name, and the matches come back in the order of the input list.
TEST(FoundationExtensionsTest, MatchesShellPatterns)
{
    // Some names contain pattern characters themselves, to tell a literal match from a wildcard
    // one: "qzx" fits q?x only when the question mark is a wildcard.
    const std::vector<std::string> names = {
        "openai_whisper-tiny",        "openai_whisper-tiny.en", "openai_whisper-large-v3",
        "distil-whisper_distil-large-v3", "models/openai_whisper-base", ".hidden-tiny",
        "a[b]c",                      "star*name",              "q?x",
        "qzx",
    };
    struct Case {
        std::string glob;
        std::vector<std::string> expected;
    };
    // Unescaped, a[b]c means the three letters "abc", which is not in the list, so it does not
    // match the name spelled the same way. A backslash or a bracket makes a special character
    // literal. A leading dot is not special either, so "*tiny*" also finds ".hidden-tiny".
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

TEST(FoundationExtensionsTest, ReadsCpuinfoFields)
{
    // Four logical processors over two packages. The last block has no blank line after it and
    // must still be counted.
    const std::string cpuinfo = "processor\t: 0\n"
                                "vendor_id\t: GenuineIntel\n"
                                "cpu family\t: 6\n"
                                "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 0\n"
                                "\n"
                                "processor\t: 1\n"
                                "vendor_id\t: GenuineIntel\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 0\n"
                                "\n"
                                "processor\t: 2\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 1\n"
                                "\n"
                                "processor\t: 3\n"
                                "physical id\t: 1\n"
                                "core id\t\t: 1\n";
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "model name"), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "vendor_id"), "GenuineIntel");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "cpu family"), "6");
    // A field name has to match in full, so "family" does not find "cpu family"; an absent field
    // gives an empty string.
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "family"), "");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "Hardware"), "");
    // Two threads share core 0 of package 0; package 1 has its own core 1.
    EXPECT_EQ(detail::physicalCoreCount(cpuinfo), 3);
    // Without package and core fields the count is 0, meaning unknown, not a guess from the number
    // of processor entries.
    EXPECT_EQ(detail::physicalCoreCount("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\n"), 0);
    EXPECT_EQ(detail::physicalCoreCount(""), 0);
}

TEST(FoundationExtensionsTest, MachineInformation)
{
    // One name that exists on Linux, followed by names that must give an empty string: unknown,
    // empty, with empty parts, or containing a slash.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    for (const char* name : {"no.such.value", "", "kernel..ostype", "../etc/passwd", "kernel/ostype", ".kernel.ostype",
                             "machdep.cpu.leaf7_features"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ProcessInfo::stringFromSysctl(name), "");
    }

    const std::string threads = ProcessInfo::threads();
    // This is the number of configured processors, which can be higher than the number currently
    // online.
    EXPECT_EQ(threads, std::to_string(::sysconf(_SC_NPROCESSORS_CONF)));
    // Has to stop the test on failure, because std::stoi below throws on an empty string.
    ASSERT_FALSE(ProcessInfo::cores().empty());
    // Hardware threads can share a core, so there may be fewer cores than threads but not more.
    EXPECT_LE(std::stoi(ProcessInfo::cores()), std::stoi(threads));
    EXPECT_GE(std::stoi(ProcessInfo::cores()), 1);
    // Computed once: the same object every time.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
    // Holding pointers avoids copying the strings, and works because the accessors return
    // references to lasting objects. The values may be empty on some machines, so only their form
    // is checked: no line break or NUL left over from the source they were read from.
    for (const std::string* value : {&ProcessInfo::processor(), &ProcessInfo::vendor(), &ProcessInfo::family(),
                                     &ProcessInfo::hwModel()}) {
        SCOPED_TRACE(*value);
        EXPECT_EQ(value->find('\n'), std::string::npos);
        EXPECT_EQ(value->find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace kestrow
