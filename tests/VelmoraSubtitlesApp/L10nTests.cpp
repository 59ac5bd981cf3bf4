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

// The formatting locale follows the stored language at once; the table stays
// the one chosen at start until a relaunch.
TEST(L10nTest, FormatLocaleFollowsTheStoredLanguageWithoutARelaunch)
{
    apptest::InterfaceLanguage interface(AppLanguage::russian, StringTable());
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
