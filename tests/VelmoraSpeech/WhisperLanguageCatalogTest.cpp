/*
 * Checks the language list and the display names for a Russian and an English locale. The list is
 * held against the engine's own set of codes and against an ICU collator built here with matching
 * settings, and each listed name must equal what displayName() gives for its code.
 */
#include "VelmoraSpeech/WhisperLanguageCatalog.hpp"

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Vocalith/Constants.hpp"

namespace velmora::speech {
namespace {

class WhisperLanguageCatalogTest : public ::testing::TestWithParam<const char*> {};

// Reads the first code point rather than the first byte, since names are UTF-8. A character from a
// script without case passes, because it has no capital form to ask for.
bool beginsCapitalised(const std::string& name)
{
    const UChar32 first = icu::UnicodeString::fromUTF8(name).char32At(0);
    return u_isupper(first) || u_istitle(first) || !u_hasBinaryProperty(first, UCHAR_CASED);
}

TEST_P(WhisperLanguageCatalogTest, ListsEveryEngineCodeOnceCapitalisedAndInCollatorOrder)
{
    const auto languages = WhisperLanguageCatalog::languages(GetParam());

    std::set<std::string> codes;
    for (const auto& language : languages) {
        codes.insert(language.code);
        EXPECT_TRUE(beginsCapitalised(language.name)) << language.code << " " << language.name;
    }
    // The size is checked beside the set, because the set alone would hide a code listed twice.
    EXPECT_EQ(languages.size(), 100u);
    EXPECT_EQ(codes, vocalith::Constants::languageCodes());
    EXPECT_FALSE(codes.contains(WhisperLanguageCatalog::automaticCode));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(GetParam()), status));
    // At secondary strength accents count but case does not; numeric collation compares runs of
    // digits by their value.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (std::size_t index = 1; index < languages.size(); ++index) {
        // Only "less than the one before" is an error, so names that compare equal may stand side
        // by side.
        EXPECT_NE(collator->compareUTF8(languages[index].name, languages[index - 1].name, status), UCOL_LESS)
            << languages[index - 1].name << " before " << languages[index].name;
    }
}

TEST_P(WhisperLanguageCatalogTest, DisplayNamesOfTheAutomaticKnownAndStaleCodes)
{
    // This name is the same Russian text under both locales.
    EXPECT_EQ(WhisperLanguageCatalog::displayName("auto", GetParam()), "Автоматическое определение");
    // An unknown code is shown as itself in capitals.
    EXPECT_EQ(WhisperLanguageCatalog::displayName("zz-stale", GetParam()), "ZZ-STALE");
    for (const auto& language : WhisperLanguageCatalog::languages(GetParam())) {
        EXPECT_EQ(WhisperLanguageCatalog::displayName(language.code, GetParam()), language.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, WhisperLanguageCatalogTest, ::testing::Values("ru", "en"));

// Russian names languages in lower case ("русский"); the list capitalises them.
TEST(WhisperLanguageCatalogNameTest, NamesAreTheLocalesOwnTitlecased)
{
    EXPECT_EQ(WhisperLanguageCatalog::displayName("ru", "ru"), "Русский");
    EXPECT_EQ(WhisperLanguageCatalog::displayName("en", "en"), "English");
}

} // namespace
} // namespace velmora::speech
