/*
 * Checks the spell checker against the dictionaries installed on the machine and against small
 * .aff and .dic pairs written into temporary folders. A checker built without arguments finds the
 * installed ones; one given a list of folders reads those instead. The word tables run many
 * questions through one checker, so a bad word must not spoil the answers after it.
 */
#include "VelmoraSubtitlesApp/Project/HunspellSpellChecker.hpp"

#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Creates the parent folder first, since ofstream does not. The stream is a temporary that closes
// at the end of its statement, so the file is complete before a checker reads it.
void write(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

struct WordCase {
    std::string language;
    std::string word;
    bool misspelled;
};

// The dictionaries scripts/install-deps.sh installs.
TEST(HunspellSpellCheckerTest, ChecksWithTheInstalledEnglishAndRussianDictionaries)
{
    HunspellSpellChecker checker;
    const auto languages = checker.availableLanguages();
    // Stops here when a dictionary is missing: a language without one reports no misspellings, and
    // the rows below would fail without saying why.
    ASSERT_NE(std::find(languages.begin(), languages.end(), "en_US"), languages.end()) << "hunspell-en-us is not installed";
    ASSERT_NE(std::find(languages.begin(), languages.end(), "ru_RU"), languages.end()) << "hunspell-ru is not installed";
    EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end()));
    const std::vector<WordCase> cases = {
        {"en_US", "hello", false},
        {"en_US", "helo", true},
        {"en_US", "Hello", false},
        {"ru_RU", "привет", false},
        {"ru_RU", "прувет", true},
        {"ru_RU", "сегодня", false},
        {"ru_RU", "Москва", false},
        {"ru_RU", "выпалнять", true},
        {"de_DE", "xqzzy", false},
        // Nothing a recogniser or a user gives makes it fail.
        {"en_US", std::string(10'000, 'a'), true},
        {"ru_RU", "\xFF\xFE", true},
        {"en_US", "👨‍👩‍👧", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checker.isMisspelled(c.word, c.language), c.misspelled) << c.language << " " << c.word;
    }
}

TEST(HunspellSpellCheckerTest, ConvertsWordsToTheDictionarysOwnEncoding)
{
    testsupport::TemporaryFolder folder;
    // "привет" and "мир" in KOI8-R.
    write(folder / "xx_RU.aff", "SET KOI8-R\n");
    // A .dic file starts with its word count. KOI8-R takes one byte a letter, so C9 is the "и" of
    // both words.
    write(folder / "xx_RU.dic", "2\n\xD0\xD2\xC9\xD7\xC5\xD4\n\xCD\xC9\xD2\n");
    HunspellSpellChecker checker({folder.path()});
    // Words come in as UTF-8 whatever the dictionary uses. A lone D0 is "п" in KOI8-R but a
    // cut-off sequence in UTF-8, so it counts as misspelled.
    const std::vector<WordCase> cases = {
        {"xx_RU", "привет", false},
        {"xx_RU", "мир", false},
        {"xx_RU", "прувет", true},
        // Characters KOI8-R cannot write are not a known word, never a "?".
        {"xx_RU", "日本", true},
        {"xx_RU", "", false},
        {"xx_RU", "\xD0", true},
        {"xx_RU", std::string(10'000, 'a'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checker.isMisspelled(c.word, c.language), c.misspelled) << c.word;
    }
}

TEST(HunspellSpellCheckerTest, ListsDictionariesByNameOnceEach)
{
    testsupport::TemporaryFolder first;
    testsupport::TemporaryFolder second;
    for (const auto* name : {"ru_RU", "en_US", "de"}) {
        write(first / (std::string(name) + ".aff"), "SET UTF-8\n");
        write(first / (std::string(name) + ".dic"), "1\nкот\n");
    }
    // Taken from the first folder.
    write(second / "en_US.aff", "SET UTF-8\n");
    write(second / "en_US.dic", "1\ndog\n");
    write(second / "en_GB.aff", "SET UTF-8\n");
    write(second / "en_GB.dic", "1\ndog\n");
    // Half a dictionary.
    write(second / "fr_FR.dic", "1\nchat\n");
    // Folder order decides: en_US comes from the first folder, whose only word is "кот", so "dog"
    // is misspelled there yet known to en_GB. The missing folder is passed over.
    HunspellSpellChecker checker({first.path(), second.path(), second / "missing"});
    EXPECT_EQ(checker.availableLanguages(), (std::vector<std::string>{"de", "en_GB", "en_US", "ru_RU"}));
    EXPECT_FALSE(checker.isMisspelled("кот", "en_US"));
    EXPECT_TRUE(checker.isMisspelled("dog", "en_US"));
    EXPECT_FALSE(checker.isMisspelled("dog", "en_GB"));
    // A .dic without its .aff makes no language, and a word in an unavailable language is not
    // reported.
    EXPECT_FALSE(checker.isMisspelled("anything", "fr_FR"));
}

} // namespace
} // namespace velmora::app
