/*
 * Checks how an update manifest is read from JSON, how it is written back, and which release notes
 * it offers for an interface language. Decoding goes through a helper that turns a JSON exception
 * into an empty optional, so accepted and rejected texts sit in one table and are compared the
 * same way. The tests share no state, and the table rows carry names that show up in the trace of
 * a failure.
 */
#include "VelmoraSubtitlesApp/UpdateManifest.hpp"
#include "VelmoraSubtitlesApp/UpdateManifestCoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// Parsing and conversion happen in one expression, so broken text and a member of the wrong type
// give the same nullopt. An exception that does not come from the JSON library is not caught and
// fails the test.
std::optional<UpdateManifest> decoded(const std::string& text)
{
    try {
        return nlohmann::json::parse(text).get<UpdateManifest>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

TEST(UpdateManifestTest, DecodesStrictly)
{
    // A bare member without braces or commas; each row adds the punctuation around it.
    const std::string url = R"("dmg_url":"https://example.org/v.dmg")";
    struct Case {
        std::string name;
        std::string json;
        std::optional<UpdateManifest> expected;
    };
    // The result for absent notes and for null notes alike. An empty string is different: it
    // decodes to "" and must not compare equal to this value.
    const UpdateManifest bare{"2.0", "https://example.org/v.dmg", std::nullopt, std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {"required only", R"({"version":"2.0",)" + url + "}", bare},
        {"all notes", R"({"version":"2.0",)" + url + R"(,"notes":"n","notes_ru":"р","notes_en":"e"})",
         UpdateManifest{"2.0", "https://example.org/v.dmg", "n", "р", "e"}},
        {"null notes", R"({"version":"2.0",)" + url + R"(,"notes":null,"notes_ru":null,"notes_en":null})", bare},
        {"empty note kept", R"({"version":"2.0",)" + url + R"(,"notes_en":""})",
         UpdateManifest{"2.0", "https://example.org/v.dmg", std::nullopt, std::nullopt, ""}},
        {"extra members", R"({"version":"2.0",)" + url + R"(,"size":12,"channel":{"beta":true}})", bare},
        {"version missing", "{" + url + "}", std::nullopt},
        {"version null", R"({"version":null,)" + url + "}", std::nullopt},
        {"version a number", R"({"version":2.0,)" + url + "}", std::nullopt},
        {"dmg_url missing", R"({"version":"2.0"})", std::nullopt},
        {"dmg_url null", R"({"version":"2.0","dmg_url":null})", std::nullopt},
        {"dmg_url a list", R"({"version":"2.0","dmg_url":["https://example.org"]})", std::nullopt},
        {"note a number", R"({"version":"2.0",)" + url + R"(,"notes":1})", std::nullopt},
        {"note a boolean", R"({"version":"2.0",)" + url + R"(,"notes_ru":false})", std::nullopt},
        {"note an object", R"({"version":"2.0",)" + url + R"(,"notes_en":{}})", std::nullopt},
        {"not an object", R"([{"version":"2.0",)" + url + "}]", std::nullopt},
        {"a string", R"("2.0")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.json), c.expected);
    }
}

TEST(UpdateManifestTest, EncodesTheSameKeysAndLeavesAbsentNotesOut)
{
    // Only one note is set, so the comparison of whole objects also fails if an absent note is
    // written as null instead of being left out.
    const UpdateManifest manifest{"2.1", "https://example.org/v.dmg", std::nullopt, "р", std::nullopt};
    const nlohmann::json json = manifest;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"version":"2.1","dmg_url":"https://example.org/v.dmg","notes_ru":"р"})"));
    EXPECT_EQ(json.get<UpdateManifest>(), manifest);
}

// The fallback goes from the language's own notes to the general ones and stops there: with only
// "eng" present, Russian gets nullopt, not the English text. An empty own note counts as present
// and blocks the fallback.
TEST(UpdateManifestTest, LocalizedNotesPreferTheInterfaceLanguagesOwn)
{
    struct Case {
        std::string name;
        UpdateManifest manifest;
        AppLanguage language;
        std::optional<std::string> expected;
    };
    const std::string url = "https://example.org/v.dmg";
    const std::vector<Case> cases = {
        {"english has its own", {"2", url, "any", "рус", "eng"}, AppLanguage::english, "eng"},
        {"russian has its own", {"2", url, "any", "рус", "eng"}, AppLanguage::russian, "рус"},
        {"english falls back to notes", {"2", url, "any", "рус", std::nullopt}, AppLanguage::english, "any"},
        {"russian falls back to notes", {"2", url, "any", std::nullopt, "eng"}, AppLanguage::russian, "any"},
        {"an empty own note stays", {"2", url, "any", "", "eng"}, AppLanguage::russian, ""},
        {"no notes", {"2", url, std::nullopt, std::nullopt, "eng"}, AppLanguage::russian, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.manifest.localizedNotes(c.language), c.expected);
    }
}

} // namespace
} // namespace velmora::app
