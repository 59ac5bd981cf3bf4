/*
 * Checks how spoken words become review tokens with a severity and a reason, and how those tokens
 * are counted and gathered into drafts. Most tests are tables of cases run through a fixture that
 * joins a localizer, a fake spell checker and the reviewer. A word's punctuation is trimmed first,
 * then its speaking rate is judged, and a dictionary lookup follows only for doubtful words. The
 * later tests take the steps separately: language matching, counting, draft making and trimming.
 */
#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"

#include "tests/VelmoraSubtitlesApp/Project/FakeSpellChecker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using projecttest::FakeSpellChecker;
using Severity = WordReviewSeverity;

// These are both lookup keys and the expected text, because a key with no table entry is shown as
// it is.
constexpr const char* confident = "уверенность Whisper";
constexpr const char* unscored = "нет пословной оценки";
constexpr const char* fast = "слово произнесено очень быстро";
constexpr const char* tooShort = "аномально короткое произнесение";
constexpr const char* unknown = "нет в словаре";

// Builds the expected reason in the order given, so comparing it with a token also catches a
// missing, extra or misplaced reason.
std::string joined(const std::vector<std::string>& reasons)
{
    std::string text;
    for (const auto& reason : reasons) {
        text += (text.empty() ? "" : ", ") + reason;
    }
    return text;
}

// Members are initialised in declaration order, so the localizer and checker must stay above the
// review that receives them.
struct ReviewFixture {
    // No string table: each reason reads as its Russian key.
    Localizer localizer{std::make_shared<const StringTable>(), SettingsStore::inMemory()};
    // The first list holds the languages on offer, the second the words reported as unknown.
    FakeSpellChecker checker{{"en_US", "ru_RU"}, {"сегодня", "ладно", "оченьдлинно", "xyz"}};
    DraftReview review{localizer, &checker};
};

struct ReviewCase {
    std::string name;
    SpokenWord word;
    std::string language;
    Severity severity;
    std::vector<std::string> reasons;
};

// The rate is characters divided by seconds. Above 24 a word is fast and uncertain, above 40 it is
// too short and critical: "сегодня" has 7 characters in 0.25 s, which is 28, while "да" has 2 in
// 0.02 s, which is 100. An unknown word becomes uncertain but does not lower a critical one. A low
// score alone leaves the severity normal; it only opens the way to the dictionary.
TEST(DraftReviewTest, ReviewsEachWordByConfidenceRateAndDictionary)
{
    // Any of these in a start or end time must drop the rate test, and infinity minus infinity is
    // itself not a number.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const std::vector<ReviewCase> cases = {
        // The worked table.
        {"confident", SpokenWord("Привет,", 0.0, 0.5, 0.92F), "ru", Severity::normal, {confident}},
        {"far too short", SpokenWord("да", 1.0, 1.02, 0.40F), "ru", Severity::critical, {confident, tooShort}},
        {"fast and unknown", SpokenWord("сегодня", 2.0, 2.25, 0.60F), "ru", Severity::uncertain, {confident, fast, unknown}},
        {"unknown", SpokenWord("ладно", 3.0, 3.5, 0.60F), "ru", Severity::uncertain, {confident, unknown}},
        {"no score", SpokenWord("окей", 4.0, 4.4), "ru", Severity::normal, {unscored}},
        // Rate boundaries are strict: 3 and 5 characters in 0.125 s.
        {"exactly 24 per second", SpokenWord("abc", 0, 0.125, 0.9F), "en", Severity::normal, {confident}},
        {"exactly 40 per second", SpokenWord("abcde", 0, 0.125, 0.9F), "en", Severity::uncertain, {confident, fast}},
        {"just over 40 per second", SpokenWord("abcdef", 0, 0.125, 0.9F), "en", Severity::critical, {confident, tooShort}},
        {"zero length counts as 0.01 s", SpokenWord("a", 5, 5, 0.9F), "en", Severity::critical, {confident, tooShort}},
        {"negative length counts as 0.01 s", SpokenWord("a", 5, 4, 0.9F), "en", Severity::critical, {confident, tooShort}},
        {"punctuation alone", SpokenWord("—", 0, 0, 0.1F), "ru", Severity::normal, {confident}},
        // Edge punctuation does not count: "Привет" is 6 characters in 0.25 s = 24.
        {"edge punctuation", SpokenWord("«Привет»,", 0, 0.25, 0.9F), "ru", Severity::normal, {confident}},
        // One user-perceived character each: a combining accent, a family emoji.
        {"combining mark", SpokenWord("e\u0301", 0, 0.025, 0.9F), "en", Severity::uncertain, {confident, fast}},
        {"emoji sequence", SpokenWord("👨‍👩‍👧", 0, 0.025, 0.9F), "en", Severity::uncertain, {confident, fast}},
        {"right to left", SpokenWord("שלום", 0, 1, 0.9F), "he", Severity::normal, {confident}},
        // The dictionary test.
        {"misspelled stays critical", SpokenWord("xyz", 0, 0.01, 0.5F), "en", Severity::critical, {confident, tooShort, unknown}},
        {"probability exactly at the limit", SpokenWord("ладно", 0, 1, 0.75F), "ru", Severity::normal, {confident}},
        {"probability just below", SpokenWord("ладно", 0, 1, 0.7499F), "ru", Severity::uncertain, {confident, unknown}},
        {"automatic language", SpokenWord("ладно", 0, 1, 0.1F), "auto", Severity::normal, {confident}},
        {"no dictionary for the language", SpokenWord("ладно", 0, 1, 0.1F), "de", Severity::normal, {confident}},
        {"region of the language", SpokenWord("xyz", 0, 1, 0.1F), "EN", Severity::uncertain, {confident, unknown}},
        // Times that are not numbers give no rate.
        {"not a number", SpokenWord("abc", nan, 1, 0.9F), "en", Severity::normal, {confident}},
        {"infinite end", SpokenWord("abc", 0, inf, 0.9F), "en", Severity::normal, {confident}},
        {"both infinite", SpokenWord("abc", inf, inf, 0.9F), "en", Severity::normal, {confident}},
    };
    for (const auto& c : cases) {
        ReviewFixture fixture;
        const auto token = fixture.review.reviewToken(c.word, c.language);
        EXPECT_EQ(token.severity, c.severity) << c.name;
        // The confidence reason, or the one for a missing score, comes first, then the rate, then
        // the dictionary.
        EXPECT_EQ(token.reason, joined(c.reasons)) << c.name;
        EXPECT_EQ(token.text, c.word.text) << c.name;
        EXPECT_EQ(token.probability, c.word.probability) << c.name;
        EXPECT_FALSE(token.isUserEdited) << c.name;
    }
}

TEST(DraftReviewTest, ReasonsAreInTheInterfaceLanguage)
{
    auto table = std::make_shared<const StringTable>(StringTable::fromJSON(R"({"уверенность Whisper": "Whisper confidence",
        "аномально короткое произнесение": "abnormally short"})"));
    Localizer english{table, SettingsStore::inMemory()};
    // No checker is given, which is enough here: the score of 0.9 keeps the dictionary from being
    // consulted. The zero length counts as 0.01 s, so two characters give a rate of 200 and the
    // second reason.
    DraftReview review{english, nullptr};
    EXPECT_EQ(review.reviewToken(SpokenWord("да", 0, 0, 0.9F), "ru").reason, "Whisper confidence, abnormally short");
}

// The dictionary needs at least three characters after trimming and a score below 0.75. These are
// tested before the checker is asked for its languages, so a word that fails them costs no query.
TEST(DraftReviewTest, DictionaryTestIsMadeOnlyWhenItsConditionsHoldInOrder)
{
    struct Case {
        std::string name;
        SpokenWord word;
        // Whether the checker's languages were read, and the word checked.
        bool languagesRead;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"two characters", SpokenWord("да", 0, 1, 0.1F), false, false},
        {"two characters and punctuation", SpokenWord("да!!", 0, 1, 0.1F), false, false},
        {"no probability", SpokenWord("ладно", 0, 1), false, false},
        {"confident", SpokenWord("ладно", 0, 1, 0.9F), false, false},
        {"doubtful", SpokenWord("«ладно»", 0, 1, 0.1F), true, true},
    };
    for (const auto& c : cases) {
        // A new fixture for each case starts the checker's records empty; a shared one would carry
        // queries over from earlier rows.
        ReviewFixture fixture;
        (void)fixture.review.reviewToken(c.word, "ru");
        EXPECT_EQ(fixture.checker.languageQueries > 0, c.languagesRead) << c.name;
        EXPECT_EQ(!fixture.checker.checked.empty(), c.checked) << c.name;
        if (c.checked) {
            // The core, in the checker's spelling of the language.
            EXPECT_EQ(fixture.checker.checked.front(), std::make_pair(std::string("ладно"), std::string("ru_RU"))) << c.name;
        }
    }
}

// A language matches an entry that is equal to it or continues it after a hyphen or underscore,
// ignoring case and treating both separators alike. So "en" accepts "en-US" but not "eng". The
// entry is returned in its own spelling, and an earlier regional entry wins over a later exact
// one. "auto" and the empty language match nothing, even when listed.
TEST(DraftReviewTest, SpellCheckerLanguageIsTheFirstMatchInTheCheckersOrder)
{
    struct Case {
        std::string language;
        std::vector<std::string> available;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"en", {"en_GB", "en", "en_US"}, "en_GB"},
        {"en", {"en", "en_GB"}, "en"},
        {"en", {"de_DE", "en-US"}, "en-US"},
        {"EN", {"En_us"}, "En_us"},
        {"ru", {"en_US", "ru_RU"}, "ru_RU"},
        {"en", {"eng", "en_"}, "en_"},
        {"en", {"eng"}, std::nullopt},
        {"pt", {"pt_BR", "pt_PT"}, "pt_BR"},
        {"pt_br", {"pt-BR"}, "pt-BR"},
        {"ru", {}, std::nullopt},
        {"auto", {"auto", "en_US"}, std::nullopt},
        {"", {"", "_x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DraftReview::spellCheckerLanguage(c.language, c.available), c.expected) << c.language;
    }
}

// A token counts if its score is below 0.75 or its severity is not normal, unless the user edited
// it. A missing score does not count by itself.
TEST(DraftReviewTest, CountsFlaggedWordsTheUserDidNotType)
{
    const auto token = [](std::optional<float> probability, Severity severity, bool edited) {
        WordReviewToken made;
        made.probability = probability;
        made.severity = severity;
        made.isUserEdited = edited;
        return made;
    };
    SubtitleDraft first;
    first.reviewTokens = {token(0.6F, Severity::normal, false), token(0.9F, Severity::uncertain, false),
                          token(std::nullopt, Severity::normal, false), token(0.1F, Severity::critical, true)};
    SubtitleDraft second;
    second.reviewTokens = {token(0.75F, Severity::normal, false), token(std::nullopt, Severity::critical, false),
                           token(0.7499F, Severity::normal, false)};
    // Two come from each draft: 0.6 and the uncertain 0.9 in the first, the unscored critical one
    // and 0.7499 in the second. The edited token and the exact 0.75 are left out.
    EXPECT_EQ(DraftReview::uncertainWordCount({first, second}), 4);
    EXPECT_EQ(DraftReview::uncertainWordCount({}), 0);
}

TEST(DraftReviewTest, MakesADraftWithOneNewTokenPerWord)
{
    ReviewFixture fixture;
    SubtitlePhrase phrase;
    // The empty middle line must survive as a blank line in the text, giving two line breaks in a
    // row.
    phrase.lines = {"Привет, мир", "", "как дела"};
    phrase.start = 1;
    phrase.end = 3;
    phrase.words = {SpokenWord("Привет,", 1, 1.5, 0.9F), SpokenWord("мир", 1.5, 2), SpokenWord("как", 2, 2.5, 0.3F),
                    SpokenWord("дела", 2.5, 3)};
    const auto a = fixture.review.makeDraft(phrase, "ru");
    // The same phrase is used twice to show that identifiers are made anew on each call rather
    // than derived from the content.
    const auto b = fixture.review.makeDraft(phrase, "ru");
    EXPECT_EQ(a.text, "Привет, мир\n\nкак дела");
    EXPECT_EQ(a.start, 1);
    EXPECT_EQ(a.end, 3);
    EXPECT_EQ(a.words, phrase.words);
    ASSERT_EQ(a.reviewTokens.size(), 4U);
    EXPECT_EQ(a.reviewTokens[2].text, "как");
    // Turning the draft back into a phrase must lose nothing, including the empty line and the
    // missing scores.
    EXPECT_EQ(a.phrase(), phrase);
    EXPECT_NE(a.id, b.id);
    std::set<std::string> ids;
    for (const auto* draft : {&a, &b}) {
        for (const auto& token : draft->reviewTokens) {
            ids.insert(token.id.uuidString());
        }
    }
    // A set drops duplicates, so 8 means that two drafts of four tokens share no identifier.
    EXPECT_EQ(ids.size(), 8U);
}

// Only the ends are trimmed, of punctuation and of white space including the no-break space, line
// separator, next-line and vertical tab characters. Hyphens and dots between letters stay, and so
// does an accent that combines with the last letter. Text made only of punctuation becomes empty.
TEST(DraftReviewTest, CoreLeavesInnerCharactersAlone)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"«Привет»,", "Привет"},
        {"из-за", "из-за"},
        {"—", ""},
        {"", ""},
        {"\u00A0a.b\u2028", "a.b"},
        {"\xC2\x85x\x0B", "x"},
        {"(e\u0301)", "e\u0301"},
        {"¿Qué?", "Qué"},
        {"\"שלום\"", "שלום"},
    };
    for (const auto& [text, core] : cases) {
        EXPECT_EQ(DraftReview::core(text), core) << text;
    }
}

} // namespace
} // namespace velmora::app
