/*
 * Checks how a Localizer builds texts: the Russian text serves as the key, a table may replace it,
 * and the interface language decides the decimal sign and the plural form. The tests make an
 * InterfaceLanguage from a language and a table, then compare whole strings. Language and table
 * can part ways, as one test shows by changing the stored language after the table is chosen.
 */
#include "VelmoraSubtitlesApp/L10n.hpp"

#include "AppTestSupport.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

// The shipped table for English, none for Russian, as at a start in that language.
StringTable tableFor(AppLanguage language)
{
    // Must be a named local, so that it is still in force while resourcesFolder() runs below.
    apptest::ScopedEnvironment noOverride("VELMORA_RESOURCES_DIR", std::nullopt);
    return StringTable::forLocalisation(AppPaths::resourcesFolder(), {std::string(rawValue(language))});
}

TEST(L10nTest, FormatUsesTheTableTextAndTheInterfaceLanguagesLocale)
{
    struct Case {
        AppLanguage language;
        std::string expectedPath;
        std::string expectedRange;
    };
    // In Russian the key itself is the text and 1.25 becomes 1,250; the English entry gets a
    // point, 1.250. The three numbers fill the placeholders in order.
    const std::vector<Case> cases = {
        {AppLanguage::russian, "Файл не найден: /tmp/a b.fcpxml",
         "Аудиодиапазон вне файла: offset 1,250 с, duration 0,500 с, файл 2,000 с"},
        {AppLanguage::english, "File not found: /tmp/a b.fcpxml",
         "The audio range lies outside the file: offset 1.250 s, duration 0.500 s, file 2.000 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.language)));
        const apptest::InterfaceLanguage interface(c.language, tableFor(c.language));
        EXPECT_EQ(interface.localizer().format("Файл не найден: %@", "/tmp/a b.fcpxml"), c.expectedPath);
        EXPECT_EQ(interface.localizer().format("Аудиодиапазон вне файла: offset %.3f с, duration %.3f с, файл %.3f с", 1.25, 0.5, 2.0),
                  c.expectedRange);
    }
}

// Counts take their language's plural form: Russian's three, English's two.
TEST(L10nTest, CountsTakeTheirPluralForm)
{
    // Forms for one, few and many, in that order. The last two digits are looked at before the
    // last one: 21 and 1001 take the first form and 22 the second, but 11, 12 and 111 take the
    // third, as 0 does. English has its singular for 1 alone, so 21 gives "21 clips".
    const Localizer::RussianForms clips{"%d клип", "%d клипа", "%d клипов"};
    const Localizer::RussianForms copy{"Скопировать %d титр одной частью", "Скопировать %d титра одной частью",
                                       "Скопировать %d титров одной частью"};
    const struct {
        std::int64_t count;
        const char* russian;
        const char* english;
    } rows[] = {
        {0, "0 клипов", "0 clips"},   {1, "1 клип", "1 clip"},          {2, "2 клипа", "2 clips"},         {4, "4 клипа", "4 clips"},
        {5, "5 клипов", "5 clips"},   {11, "11 клипов", "11 clips"},    {12, "12 клипов", "12 clips"},     {21, "21 клип", "21 clips"},
        {22, "22 клипа", "22 clips"}, {111, "111 клипов", "111 clips"}, {1001, "1001 клип", "1001 clips"},
    };
    // Both interfaces are alive together, so each localizer must answer in its own language.
    const apptest::InterfaceLanguage russian(AppLanguage::russian, tableFor(AppLanguage::russian));
    const apptest::InterfaceLanguage english(AppLanguage::english, tableFor(AppLanguage::english));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(russian.localizer().plural(row.count, clips), row.russian);
        EXPECT_EQ(english.localizer().plural(row.count, clips), row.english);
        // The log stays Russian in either interface.
        EXPECT_EQ(Localizer::russianPlural(row.count, clips), row.russian);
    }
    // The count may stand inside a longer phrase; the variants are whole phrases, so the words
    // around the number can change with it.
    EXPECT_EQ(english.localizer().plural(1, copy), "Copy 1 title in one piece");
    EXPECT_EQ(russian.localizer().plural(3, copy), "Скопировать 3 титра одной частью");
    // Arguments after the count fill in as format() fills them.
    EXPECT_EQ(russian.localizer().plural(2, {"%d файл · %.1f с", "%d файла · %.1f с", "%d файлов · %.1f с"}, 1.5), "2 файла · 1,5 с");
    // Without English variants the Russian form stands.
    EXPECT_EQ(english.localizer().plural(2, {"%d яблоко", "%d яблока", "%d яблок"}), "2 яблока");
}

// The formatting locale follows the stored language at once; the table stays
// the one chosen at start until a relaunch.
TEST(L10nTest, FormatLocaleFollowsTheStoredLanguageWithoutARelaunch)
{
    // With an empty table format() falls back to the key, which leaves the locale as the one thing
    // that can change the result.
    apptest::InterfaceLanguage interface(AppLanguage::russian, StringTable());
    // Changes the language after the localizer's interface was built. Had the localizer kept the
    // language it started with, the next line would give 1,5 instead of 1.5.
    LanguageSupport::save(AppLanguage::english, interface.store());
    EXPECT_EQ(interface.localizer().format("Прошло %.1f с", 1.5), "Прошло 1.5 с");
    EXPECT_EQ(interface.localizer().localized("Модель готова"), "Модель готова");
}

TEST(L10nTest, EngineStatusWordsEachStepOfAPreparation)
{
    using Kind = speech::ModelPreparationStatus::Kind;
    struct Case {
        Kind kind;
        std::string model;
        std::string russian;
        std::string english;
    };
    // A ready model is reported without its name; the other steps quote it, and an empty name
    // leaves empty quotation marks rather than a different sentence.
    const std::vector<Case> cases = {
        {Kind::ready, "small", "Модель готова", "Model ready"},
        {Kind::checkingLocalFiles, "small", "Проверка файлов локальной модели «small»…", "Checking the files of the local model “small”…"},
        {Kind::downloading, "small", "Загрузка модели «small» из интернета…", "Downloading the model “small”…"},
        {Kind::loadingIntoMemory, "small", "Загружаем модель «small» в память…", "Loading the model “small” into memory…"},
        // The name is an argument, never part of the format.
        {Kind::loadingIntoMemory, "large-v3 %d", "Загружаем модель «large-v3 %d» в память…",
         "Loading the model “large-v3 %d” into memory…"},
        // A name with the quotes in it stays whole.
        {Kind::downloading, "a»b", "Загрузка модели «a»b» из интернета…", "Downloading the model “a»b”…"},
        {Kind::downloading, "", "Загрузка модели «» из интернета…", "Downloading the model “”…"},
    };
    for (const auto language : allAppLanguages) {
        const apptest::InterfaceLanguage interface(language, tableFor(language));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.russian);
            EXPECT_EQ(L10n::engineStatus(interface.localizer(), {.kind = c.kind, .model = c.model}),
                      language == AppLanguage::english ? c.english : c.russian);
        }
    }
}

} // namespace
} // namespace velmora::app
