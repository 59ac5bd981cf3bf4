#include "VelmoraSubtitlesApp/StringTable.hpp"

#include "AppTestSupport.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

std::filesystem::path shippedResources()
{
    apptest::ScopedEnvironment noOverride("VELMORA_RESOURCES_DIR", std::nullopt);
    auto folder = AppPaths::resourcesFolder();
    if (!folder) {
        throw std::runtime_error("no resources folder");
    }
    return *folder;
}

// Every translation must take the arguments its Russian key is formatted with.
TEST(StringTableTest, ShippedEnglishEntriesMatchTheirKeysPlaceholders)
{
    const auto file = shippedResources() / "strings" / "en.json";
    std::ifstream input(file);
    ASSERT_TRUE(input) << file;
    const auto entries = nlohmann::json::parse(input);
    ASSERT_TRUE(entries.is_object());
    ASSERT_FALSE(entries.empty());
    for (const auto& [key, text] : entries.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(text.is_string());
        EXPECT_FALSE(text.get<std::string>().empty());
        EXPECT_EQ(placeholderKinds(text.get<std::string>()), placeholderKinds(key));
    }
    EXPECT_TRUE(StringTable::load(file).rejectedKeys().empty());
}

TEST(StringTableTest, LeavesOutEntriesThatWouldBeFilledWrongly)
{
    const auto table = StringTable::fromJSON(R"({
        "Файл не найден: %@": "File not found: %d",
        "Некорректный атрибут %@ в <%@>": "In <%@>, the attribute %@ is invalid",
        "Аудиодиапазон вне файла: offset %.3f с": "Outside: %.1f s, %.1f s",
        "Модель готова": "Model %@ ready",
        "Прошло: %d:%02d": "Elapsed: %d:%@",
        "Знаменатель времени не может быть равен нулю": 0,
        "Из %d аудиоклипов": "Of %ld audio clips"
    })");
    struct Case {
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Файл не найден: %@", "Файл не найден: %@"},
        {"Некорректный атрибут %@ в <%@>", "In <%@>, the attribute %@ is invalid"}, // same kinds: kept
        {"Аудиодиапазон вне файла: offset %.3f с", "Аудиодиапазон вне файла: offset %.3f с"},
        {"Модель готова", "Модель готова"},
        {"Прошло: %d:%02d", "Прошло: %d:%02d"},
        {"Знаменатель времени не может быть равен нулю", "Знаменатель времени не может быть равен нулю"},
        {"Из %d аудиоклипов", "Of %ld audio clips"},
        {"Нет такой записи", "Нет такой записи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(table.lookUp(c.key), c.expected);
    }
    EXPECT_EQ(table.rejectedKeys().size(), 5u);
}

TEST(StringTableTest, MismatchedEntryFallsBackToTheRussianFormat)
{
    const apptest::InterfaceLanguage english(AppLanguage::english, StringTable::fromJSON(R"({"Файл не найден: %@": "File %d not found"})"));
    EXPECT_EQ(english.localizer().format("Файл не найден: %@", "/a/b.fcpxml"), "Файл не найден: /a/b.fcpxml");
}

TEST(StringTableTest, RefusesTablesThatAreNotJSONObjects)
{
    for (const std::string json : {"", "{", "[\"a\"]", "\"text\"", "null"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)StringTable::fromJSON(json), std::runtime_error);
    }
    EXPECT_THROW((void)StringTable::load("/nonexistent/strings/en.json"), std::runtime_error);
}

TEST(StringTableTest, LocalisationFollowsTheFirstKnownPreferredLanguage)
{
    const auto resources = shippedResources();
    const std::string key = "Модель готова";
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"en"}, "Model ready"}, {{"de", "en", "ru"}, "Model ready"}, {{"ru", "en"}, key}, {{"de"}, key}, {{}, key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.preferred));
        EXPECT_EQ(StringTable::forLocalisation(resources, c.preferred).lookUp(key), c.expected);
    }
    EXPECT_EQ(StringTable::forLocalisation(std::nullopt, {"en"}).lookUp(key), key);
    EXPECT_EQ(StringTable::forLocalisation("/nonexistent", {"en"}).lookUp(key), key);
}

} // namespace
} // namespace velmora::app
