/*
 * Checks the English string table from two sides: the shipped en.json against its own Russian
 * keys, and the table against the texts found by scanning the sources with regular expressions. A
 * scan yields each text with its file and line, and the tests look it up in the table loaded from
 * the shipped resources, so a text without a translation fails with its place. The remaining tests
 * feed small tables and odd files to the loader to pin what it leaves out, what it refuses and
 * when it falls back to the Russian key.
 */
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include "AppTestSupport.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"
#include "tests/Support/ReadFile.hpp"

#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

std::filesystem::path shippedResources()
{
    // Lives until the function returns, so the lookup below already runs under it. It has to be
    // declared first; otherwise a VELMORA_RESOURCES_DIR set on the developer's machine could
    // decide which table is tested.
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
        if (text.is_object()) {
            // A counted text: English needs its "one" and "other" variants.
            EXPECT_TRUE(text.contains("one"));
            EXPECT_TRUE(text.contains("other"));
            for (const auto& [category, variant] : text.items()) {
                SCOPED_TRACE(category);
                ASSERT_TRUE(variant.is_string());
                EXPECT_FALSE(variant.get<std::string>().empty());
                EXPECT_EQ(placeholderKinds(variant.get<std::string>()), placeholderKinds(key));
            }
            continue;
        }
        ASSERT_TRUE(text.is_string());
        EXPECT_FALSE(text.get<std::string>().empty());
        EXPECT_EQ(placeholderKinds(text.get<std::string>()), placeholderKinds(key));
    }
    // The checks above repeat the loader's rules by hand; this asks the loader itself, which must
    // not have left out a single shipped entry.
    EXPECT_TRUE(StringTable::load(file).rejectedKeys().empty());
}

struct SourceText {
    std::string text;
    std::string where;
};

// The contents of the string literals in the source, with their line, outside comments.
std::vector<std::pair<std::size_t, std::string>> literals(const std::string& source, const std::regex& pattern)
{
    std::vector<std::pair<std::size_t, std::string>> found;
    for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it) {
        const auto position = static_cast<std::size_t>(it->position(0));
        const auto lineStart = source.rfind('\n', position);
        // Takes the line up to and including the first matched character: with the newline at 10
        // and the match at 15, characters 11 to 15. On the first line the unsigned subtraction of
        // npos wraps to position + 1, with the same effect. That last character matters, because
        // the speech pattern can start its match on the second slash of a comment mark.
        const auto line = source.substr(lineStart == std::string::npos ? 0 : lineStart + 1, position - lineStart);
        if (line.find("//") != std::string::npos) continue;
        std::string text = (*it)[1];
        // The table is looked up by the text the program holds, not by its spelling in the source,
        // so escaped quotes and backslashes are undone. Other escapes, such as \n, stay as two
        // characters.
        text = std::regex_replace(text, std::regex(R"re(\\(["\\]))re"), "$1");
        found.emplace_back(static_cast<std::size_t>(std::count(source.begin(), source.begin() + it->position(0), '\n')) + 1, text);
    }
    return found;
}

// A counted text in the code: its three Russian forms, the last its key.
struct CountedText {
    std::array<std::string, 3> forms;
    bool shown; // plural() for the interface, not russianPlural() for the log
    std::string where;
};

// Finds calls such as plural(count, {"%d клип", "%d клипа", "%d клипов"}): group 1 is the
// function's name and groups 2 to 4 are the forms, so "%d клипов" is the key here. Each form has
// to be one literal; a call with a variable in the braces is not found.
std::vector<CountedText> countedSourceTexts()
{
    const std::filesystem::path root = VELMORA_SOURCE_DIR;
    const std::string literal = R"re(\s*"((?:[^"\\\n]|\\.)*)"\s*)re";
    // No semicolon or other brace may stand before the list, so a call without a list cannot run
    // on and take the braces of a later statement.
    const std::regex pattern(R"re(\b(plural|russianPlural)\([^{;]*\{)re" + literal + "," + literal + "," + literal + R"re(\})re");
    std::vector<CountedText> texts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "VelmoraSubtitlesApp")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        const std::string source = testsupport::readFile(entry.path());
        for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it) {
            const auto line = std::count(source.begin(), source.begin() + it->position(0), '\n') + 1;
            texts.push_back(
                {{(*it)[2], (*it)[3], (*it)[4]}, (*it)[1] == "plural", entry.path().filename().string() + ":" + std::to_string(line)});
        }
    }
    return texts;
}

// Every Russian form takes the count first and fills as its key does; every
// key the interface shows has English variants, each checked above.
TEST(StringTableTest, CountedTextsHaveTheirFormsAndEnglishVariants)
{
    const auto table = StringTable::load(shippedResources() / "strings" / "en.json");
    const auto texts = countedSourceTexts();
    // A pattern that no longer matched the code would leave the loop empty and the test green.
    ASSERT_FALSE(texts.empty());
    for (const auto& text : texts) {
        SCOPED_TRACE(text.where + " «" + text.forms[2] + "»");
        for (const auto& form : text.forms) {
            EXPECT_EQ(placeholderKinds(form), placeholderKinds(text.forms[2])) << form;
            // Fatal, since front() on an empty list is undefined. The first form needs the count
            // too: Russian uses it for 21 and 31 as well as for 1.
            ASSERT_FALSE(placeholderKinds(form).empty()) << form;
            EXPECT_EQ(placeholderKinds(form).front(), PlaceholderKind::integer) << form << ": the count comes first";
        }
        if (text.shown) {
            EXPECT_TRUE(table.lookUpPlural(text.forms[2], "one").has_value()) << "no English variants";
        }
    }
}

// What the code hands to the localiser: in the application and its project
// model, the literal keys
// of the lookups and formats; in the speech adaptor, every Russian text it
// gives out whole (statuses, error texts, display names), which its callers
// localise. Texts built by joining pieces are not keys themselves.
std::vector<SourceText> localisedSourceTexts()
{
    const std::filesystem::path root = VELMORA_SOURCE_DIR;
    const std::string literal = R"re("((?:[^"\\\n]|\\.)*)")re";
    struct Rule {
        std::string folder;
        std::regex pattern;
        // The windows' library keeps its areas in sub-folders.
        bool withSubfolders = false;
    };
    // A rule without withSubfolders reads just the files lying directly in its folder, so App and
    // Project need rules of their own although they lie inside VelmoraSubtitlesApp. The speech
    // rule has no function name to go by: it takes "Модель готова" but passes over "Модель " +
    // name, and also a literal holding a backslash.
    const std::vector<Rule> rules = {
        {"VelmoraSubtitlesApp", std::regex(R"re(\b(?:localized|format|formatArguments)\(\s*)re" + literal)},
        {"VelmoraSubtitlesApp/Windows", std::regex(R"re(\b(?:localized|format|formatArguments)\(\s*)re" + literal), true},
        {"VelmoraSubtitlesApp/App", std::regex(R"re(\b(?:localized|format|formatArguments)\(\s*)re" + literal)},
        // The project model's statuses, availability texts and errors, which the windows show.
        {"VelmoraSubtitlesApp/Project", std::regex(R"re(\b(?:localized|format|formatArguments)\(\s*)re" + literal)},
        // A literal with Cyrillic letters (UTF-8 lead bytes D0, D1), not joined by "+" on either side.
        {"VelmoraSpeech", std::regex(R"re((?:^|[^+\s])\s*"([^"\\\n]*)re" + std::string("[\xD0\xD1]") + R"re([^"\\\n]*)"(?!\s*\+))re")},
    };
    std::vector<SourceText> texts;
    for (const auto& rule : rules) {
        std::vector<std::filesystem::path> files;
        const auto folder = root / rule.folder;
        if (rule.withSubfolders) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files.push_back(entry.path());
        } else {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        }
        for (const auto& file : files) {
            const auto extension = file.extension();
            if (extension != ".cpp" && extension != ".hpp") continue;
            for (auto& [line, text] : literals(testsupport::readFile(file), rule.pattern)) {
                texts.push_back({std::move(text), file.lexically_relative(root).string() + ":" + std::to_string(line)});
            }
        }
    }
    return texts;
}

TEST(StringTableTest, EveryTextTheCodeLocalisesHasAnEnglishEntry)
{
    const auto table = StringTable::load(shippedResources() / "strings" / "en.json");
    const auto texts = localisedSourceTexts();
    std::set<std::string> seen;
    for (const auto& text : texts) seen.insert(text.text);
    // The scan itself finds what it looks for in both folders.
    EXPECT_TRUE(seen.contains("Не удалось проверить обновления"));
    EXPECT_TRUE(seen.contains("Модель готова"));
    // The model folders' source names are data: compared and written to the log, never shown.
    const std::set<std::string> notShown = {"встроена в приложение", "другое приложение"};
    for (const auto& text : texts) {
        if (notShown.contains(text.text)) continue;
        // lookUp() gives back the key itself when it has no entry, so a result equal to the key
        // means a missing or rejected translation.
        EXPECT_NE(table.lookUp(text.text), text.text) << text.where << ": «" << text.text << "» has no English entry";
    }
}

TEST(StringTableTest, LeavesOutEntriesThatWouldBeFilledWrongly)
{
    // Three of the twelve entries stand: the attribute text, the audio clips, because %ld and %d
    // are both integers, and the clips with proper variants. The others change the kind or number
    // of the arguments, hold a number where a text belongs, or have variants that are missing,
    // unknown or mismatched.
    const auto table = StringTable::fromJSON(R"({
        "Файл не найден: %@": "File not found: %d",
        "Некорректный атрибут %@ в <%@>": "In <%@>, the attribute %@ is invalid",
        "Аудиодиапазон вне файла: offset %.3f с": "Outside: %.1f s, %.1f s",
        "Модель готова": "Model %@ ready",
        "Прошло: %d:%02d": "Elapsed: %d:%@",
        "Знаменатель времени не может быть равен нулю": 0,
        "Из %d аудиоклипов": "Of %ld audio clips",
        "%d клипов": {"one": "%d clip", "other": "%d clips"},
        "%d титров": {"one": "%d title", "other": "%@ titles"},
        "%d слов": {"one": "%d word"},
        "%d фраз": {"one": "%d phrase", "other": "%d phrases", "several": "%d phrases"},
        "%d строк": {"one": 1, "other": "%d lines"}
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
    // Plural variants: all or nothing, "other" required, known categories only.
    EXPECT_EQ(table.lookUpPlural("%d клипов", "one"), "%d clip");
    EXPECT_EQ(table.lookUpPlural("%d клипов", "few"), "%d clips") << "a missing category takes \"other\"";
    // One bad variant costs the whole entry: the "one" of "%d титров" fits its key, yet it is gone
    // because "other" takes %@ instead of %d.
    for (const char* key : {"%d титров", "%d слов", "%d фраз", "%d строк", "Модель готова"}) {
        EXPECT_EQ(table.lookUpPlural(key, "one"), std::nullopt) << key;
    }
    EXPECT_EQ(table.rejectedKeys().size(), 9u);
}

TEST(StringTableTest, MismatchedEntryFallsBackToTheRussianFormat)
{
    const apptest::InterfaceLanguage english(AppLanguage::english, StringTable::fromJSON(R"({"Файл не найден: %@": "File %d not found"})"));
    EXPECT_EQ(english.localizer().format("Файл не найден: %@", "/a/b.fcpxml"), "Файл не найден: /a/b.fcpxml");
}

TEST(StringTableTest, RefusesTablesThatAreNotJSONObjects)
{
    // The lone brace does not parse, while a list, a string and null do parse but are not objects.
    // The JSON library's own exceptions do not derive from std::runtime_error, so a parse error
    // has to arrive converted.
    for (const std::string json : {"", "{", "[\"a\"]", "\"text\"", "null"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)StringTable::fromJSON(json), std::runtime_error);
    }
    EXPECT_THROW((void)StringTable::load("/nonexistent/strings/en.json"), std::runtime_error);
}

// Refused without waiting for a writer, and a device is not read without end.
TEST(StringTableTest, LoadsOnlyRegularFiles)
{
    testsupport::TemporaryFolder folder;
    const auto pipe = folder / "en.json";
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a loader
    // that opened first and asked later would hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link has an ordinary name but leads to a device that never ends, so the loader has to
    // judge the target and not the link.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    for (const auto& file : {pipe, folder / "zero.json"}) {
        SCOPED_TRACE(file.string());
        try {
            // The exception is expected to pass out through callReleasingPipe(); coming back at
            // all means that the file was loaded, which the next line reports.
            EXPECT_FALSE(testsupport::callReleasingPipe(pipe, [&] { (void)StringTable::load(file); }));
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "cannot read the string table " + file.string() + ": not a regular file");
        }
    }
}

TEST(StringTableTest, LocalisationFollowsTheFirstKnownPreferredLanguage)
{
    const auto resources = shippedResources();
    const std::string key = "Модель готова";
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    // The list is read in order until a known language turns up: "de" is passed over, so de, en,
    // ru gives English, while ru, en stops at Russian, whose texts are the keys.
    const std::vector<Case> cases = {
        {{"en"}, "Model ready"}, {{"de", "en", "ru"}, "Model ready"}, {{"ru", "en"}, key}, {{"de"}, key}, {{}, key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.preferred));
        EXPECT_EQ(StringTable::forLocalisation(resources, c.preferred).lookUp(key), c.expected);
    }
    // Here a missing folder is not an error, unlike in load(): the result is a table that answers
    // with the keys.
    EXPECT_EQ(StringTable::forLocalisation(std::nullopt, {"en"}).lookUp(key), key);
    EXPECT_EQ(StringTable::forLocalisation("/nonexistent", {"en"}).lookUp(key), key);
}

} // namespace
} // namespace velmora::app
