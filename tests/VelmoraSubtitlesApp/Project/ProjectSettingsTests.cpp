/*
 * Checks how ProjectViewModel loads, migrates, repairs and saves its subtitle and karaoke settings
 * through SettingsStore, and how it reports fonts and the font manager. A test prepares a
 * ModelFixture first (store, write delay, fonts, desktop) and then calls make(), because loading
 * and migration happen while the model is being created. Results are read either from the model's
 * getters or as a Stored snapshot of the store. Where the file on disk matters, the test opens it
 * through a second store, after advancing the fixture's clock or destroying the model so that
 * delayed writes are done.
 */
#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "tests/Support/ReadFile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using projecttest::ModelFixture;
using testing::ElementsAre;
using Strings = std::vector<std::string>;

// Writes a settings file as an earlier run would have left it. The temporary stream is destroyed
// at the end of its statement, so the text is flushed and closed before a store opens the file.
void writeFile(const std::filesystem::path& file, const std::string& text)
{
    // An ofstream does not create folders and by default fails without throwing, so a missing
    // parent would leave no file and the test would run on an empty store. The migration test
    // needs this for its "config" folder.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// What the store holds under the subtitle keys, as one comparable record.
struct Stored {
    // The numbers are plain integers, so a snapshot cannot tell a missing number from a stored one
    // of the same value; the optional texts and list can also be empty.
    std::int64_t version;
    std::optional<std::string> language;
    std::optional<Strings> favorites;
    std::int64_t maxLines, maxChars;
    std::optional<std::string> splitMode, titleStyle, fontName;
    std::int64_t fontSize, horizontalPadding, verticalPadding, transitionFrames;
    // Records whether the key is present, not its value, so the migration cases can check that an
    // old "whisperModel" entry is removed.
    bool whisperModel;
    friend bool operator==(const Stored&, const Stored&) = default;
    // GoogleTest uses this to print both records when a comparison fails. A missing text prints as
    // "-", and a missing list prints like an empty one.
    friend std::ostream& operator<<(std::ostream& out, const Stored& s)
    {
        out << "v" << s.version << " " << s.language.value_or("-") << " [";
        for (const auto& code : s.favorites.value_or(Strings{})) {
            out << code << ",";
        }
        return out << "] " << s.maxLines << " " << s.maxChars << " " << s.splitMode.value_or("-") << " " << s.titleStyle.value_or("-")
                   << " " << s.fontName.value_or("-") << " " << s.fontSize << " " << s.horizontalPadding << " " << s.verticalPadding << " "
                   << s.transitionFrames << (s.whisperModel ? " whisperModel" : "");
    }
};

Stored stored(const SettingsStore& store)
{
    // The values are matched to the members by position. Several neighbours are all integers, so a
    // swapped pair would still compile; keep this order, the member order and the literals in the
    // tests in step.
    return Stored{store.integer("subtitleSettingsVersion"),
                  store.string("subtitleLanguage"),
                  store.stringArray("subtitleFavoriteLanguages"),
                  store.integer("subtitleMaxLines"),
                  store.integer("subtitleMaxChars"),
                  store.string("subtitleSplitMode"),
                  store.string("subtitleTitleStyle"),
                  store.string("karaokeFontName"),
                  store.integer("karaokeFontSize"),
                  store.integer("karaokeHorizontalPadding"),
                  store.integer("karaokeVerticalPadding"),
                  store.integer("karaokeTransitionFrames"),
                  store.hasValue("whisperModel")};
}

// The defaults in member order: version 4, automatic language, favourites en and ru, 1 line of 42
// characters, font size 84, paddings 18 and 10, 4 transition frames, no whisperModel. A change of
// default must be repeated here and in the migration cases.
const Stored firstStart{4, "auto", Strings{"en", "ru"}, 1, 42, "phrases", "plain", "Gill Sans", 84, 18, 10, 4, false};

TEST(ProjectSettingsTest, FirstStartWritesEveryKeyWithItsDefault)
{
    ModelFixture fixture;
    auto model = fixture.make();
    // Read while the model is alive and without moving the clock, so the defaults must be in the
    // store as soon as make() returns.
    EXPECT_EQ(stored(*fixture.store), firstStart);
    EXPECT_EQ(model->language(), "auto");
    EXPECT_EQ(model->favoriteLanguageCodes(), (std::set<std::string>{"en", "ru"}));
}

// Each older version, as a settings file that version left behind, migrates
// step by step to 4 when the model is created on it.
TEST(ProjectSettingsTest, MigratesStoredFilesOfEachOlderVersion)
{
    struct Case {
        std::string name;
        std::string json;
        Stored expected;
    };
    // Versions 0 and 1 lose their subtitle choices: German becomes "auto" and 60 characters become
    // 42. From version 2 on, values survive, so "de", 2 lines, 30 characters and font size 90
    // stay, while the style "basic" becomes "plain". In version 3 Russian turns into "auto" but
    // German stays, and missing favourites become en and ru. A version 4 file keeps Russian
    // because no step runs on it.
    const std::vector<Case> cases = {
        {"version 0 (none stored) with a language and 60 characters",
         R"({"subtitleLanguage": "de", "subtitleMaxChars": 60, "subtitleMaxLines": 3, "whisperModel": "large"})",
         {4, "auto", Strings{"en", "ru"}, 1, 42, "phrases", "plain", "Gill Sans", 84, 18, 10, 4, false}},
        {"version 1 with German and 60 characters",
         R"({"subtitleSettingsVersion": 1, "subtitleLanguage": "de", "subtitleMaxChars": 60, "subtitleSplitMode": "oneWord"})",
         {4, "auto", Strings{"en", "ru"}, 1, 42, "phrases", "plain", "Gill Sans", 84, 18, 10, 4, false}},
        {"version 2 keeps language and lines, gets the plain style",
         R"({"subtitleSettingsVersion": 2, "subtitleLanguage": "de", "subtitleMaxLines": 2, "subtitleMaxChars": 30,
             "subtitleTitleStyle": "basic", "karaokeFontSize": 90})",
         {4, "de", Strings{"en", "ru"}, 2, 30, "phrases", "plain", "Gill Sans", 90, 18, 10, 4, false}},
        {"version 3 with Russian and no favourites",
         R"({"subtitleSettingsVersion": 3, "subtitleLanguage": "ru", "subtitleMaxLines": 2, "subtitleMaxChars": 40,
             "subtitleSplitMode": "oneWord", "subtitleTitleStyle": "focusBlur"})",
         {4, "auto", Strings{"en", "ru"}, 2, 40, "oneWord", "focusBlur", "Gill Sans", 84, 18, 10, 4, false}},
        {"version 3 with German and favourites kept",
         R"({"subtitleSettingsVersion": 3, "subtitleLanguage": "de", "subtitleFavoriteLanguages": ["de", "fr"],
             "subtitleMaxLines": 1, "subtitleMaxChars": 42})",
         {4, "de", Strings{"de", "fr"}, 1, 42, "phrases", "plain", "Gill Sans", 84, 18, 10, 4, false}},
        {"version 4 skips the migration (absent characters load as 8)",
         R"({"subtitleSettingsVersion": 4, "subtitleLanguage": "ru", "subtitleFavoriteLanguages": ["ru"]})",
         {4, "ru", Strings{"ru"}, 1, 8, "phrases", "plain", "Gill Sans", 84, 18, 10, 4, false}},
    };
    for (const auto& [name, json, expected] : cases) {
        SCOPED_TRACE(name);
        ModelFixture fixture;
        const auto file = fixture.folder / "config" / "settings.json";
        writeFile(file, json);
        fixture.store = SettingsStore::open(file);
        // Creating the model migrates the settings, and destroying it at once finishes any delayed
        // write. The check below then reads the file through a fresh store instead of the one the
        // model used.
        fixture.make().reset();
        EXPECT_EQ(stored(*SettingsStore::open(file)), expected);
    }
}

// Stored values of every wrong type and out of range load as the repairs
// say, and are written back repaired.
TEST(ProjectSettingsTest, RepairsStoredValues)
{
    // Large values, still inside what the settings store reads.
    std::string manyCodes = "[";
    // Indexes 0, 1000 and 2000 give "de" and the rest give unknown codes such as "x1". The
    // expected favourites are therefore just "de": unknown codes are dropped and the three copies
    // collapse into one.
    for (int index = 0; index < 3'000; ++index) {
        manyCodes += index == 0 ? "" : ",";
        manyCodes += index % 1000 == 0 ? "\"de\"" : "\"x" + std::to_string(index) + "\"";
    }
    manyCodes += "]";
    // One case below captures this text by reference, so it has to be declared before the cases
    // and outlive them.
    const std::string hugeName(40'000, 'W');
    struct Case {
        std::string name;
        std::string json; // inside a version-4 object
        std::function<void(const ProjectViewModel&)> check;
    };
    // The expected values show the limits: 1 to 4 lines, 8 to 80 characters, font size 24 to 180,
    // horizontal padding 0 to 80, vertical padding up to 60 and at least 1 transition frame. So 9
    // lines with 5 characters load as 4 and 8.
    const std::vector<Case> cases = {
        {"9 lines, 5 characters", R"("subtitleMaxLines": 9, "subtitleMaxChars": 5)",
         [](const ProjectViewModel& m) { EXPECT_EQ(std::pair(m.maxLines(), m.maxCharsPerLine()), std::pair(4, 8)); }},
        {"0 lines, 200 characters", R"("subtitleMaxLines": 0, "subtitleMaxChars": 200)",
         [](const ProjectViewModel& m) { EXPECT_EQ(std::pair(m.maxLines(), m.maxCharsPerLine()), std::pair(1, 80)); }},
        {"negative and huge", R"("subtitleMaxLines": -3, "subtitleMaxChars": 10000, "karaokeFontSize": -84,
                                 "karaokeHorizontalPadding": -1, "karaokeVerticalPadding": 1e300, "karaokeTransitionFrames": -9223372036854775808)",
         [](const ProjectViewModel& m) {
             // 1e300 does not fit a 64-bit integer, yet it must end at the upper limit of 60
             // instead of wrapping round. The smallest 64-bit integer must likewise end at the
             // lower limit of 1.
             EXPECT_EQ(std::vector({m.maxLines(), m.maxCharsPerLine(), m.karaokeFontSize(), m.karaokeHorizontalPadding(),
                                    m.karaokeVerticalPadding(), m.karaokeTransitionFrames()}),
                       std::vector({1, 80, 24, 0, 60, 1}));
         }},
        {"karaoke 0 and 500", R"("karaokeFontSize": 0, "karaokeTransitionFrames": 0, "karaokeHorizontalPadding": 500)",
         [](const ProjectViewModel& m) {
             EXPECT_EQ(std::vector({m.karaokeFontSize(), m.karaokeTransitionFrames(), m.karaokeHorizontalPadding()}),
                       std::vector({24, 1, 80}));
         }},
        {"karaoke size 500", R"("karaokeFontSize": 500)", [](const ProjectViewModel& m) { EXPECT_EQ(m.karaokeFontSize(), 180); }},
        {"texts where numbers belong", R"("subtitleMaxLines": "3", "subtitleMaxChars": "forty", "karaokeFontSize": "big")",
         // A key holding anything counts as stored: the text reads as 0 and is clamped.
         [](const ProjectViewModel& m) {
             // Even the text "3" is not parsed as a number; if it were, the model would show 3
             // lines, which is within the limits, instead of 1.
             EXPECT_EQ(std::vector({m.maxLines(), m.maxCharsPerLine(), m.karaokeFontSize()}), std::vector({1, 8, 24}));
         }},
        {"numbers and objects where texts belong",
         R"("subtitleLanguage": 7, "subtitleSplitMode": {"a": 1}, "subtitleTitleStyle": [1], "karaokeFontName": null)",
         [](const ProjectViewModel& m) {
             // Unlike numbers, a text setting of the wrong type falls back to its default, and
             // null is treated the same way.
             EXPECT_EQ(std::vector({m.language(), m.splitMode(), m.titleStyle(), m.karaokeFontName()}),
                       Strings({"auto", "phrases", "plain", "Gill Sans"}));
         }},
        {"unknown language and style names", R"("subtitleLanguage": "xx", "subtitleTitleStyle": "neon", "subtitleSplitMode": "words")",
         [](const ProjectViewModel& m) {
             // Only the language is checked against known codes here. Unknown style and split mode
             // names stay as stored, so code that reads them must cope with names it does not
             // know.
             EXPECT_EQ(std::vector({m.language(), m.titleStyle(), m.splitMode()}), Strings({"auto", "neon", "words"}));
         }},
        {"the automatic code stays", R"("subtitleLanguage": "auto")", [](const ProjectViewModel& m) { EXPECT_EQ(m.language(), "auto"); }},
        {"favourites with an unknown code", R"("subtitleFavoriteLanguages": ["en", "zz"])",
         [](const ProjectViewModel& m) { EXPECT_EQ(m.favoriteLanguageCodes(), std::set<std::string>{"en"}); }},
        {"an empty favourite list stays empty", R"("subtitleFavoriteLanguages": [])",
         [](const ProjectViewModel& m) { EXPECT_TRUE(m.favoriteLanguageCodes().empty()); }},
        {"favourites that are not a list of texts", R"("subtitleFavoriteLanguages": ["en", 3])",
         [](const ProjectViewModel& m) {
             // One entry that is not a text discards the whole list and brings back the defaults,
             // whereas an unknown code, as in the "zz" case above, is dropped alone.
             EXPECT_EQ(m.favoriteLanguageCodes(), (std::set<std::string>{"en", "ru"}));
         }},
        {"3,000 favourite codes", R"("subtitleFavoriteLanguages": )" + manyCodes,
         [](const ProjectViewModel& m) { EXPECT_EQ(m.favoriteLanguageCodes(), std::set<std::string>{"de"}); }},
        {"a huge font name", R"("karaokeFontName": ")" + hugeName + R"(", "subtitleTitleStyle": "karaokeGradient")",
         [&hugeName](const ProjectViewModel& m) {
             // The long name is kept in full and simply counts as not available. The case selects
             // "karaokeGradient" because other styles are checked against Gill Sans instead of the
             // chosen karaoke font.
             EXPECT_EQ(m.karaokeFontName(), hugeName);
             EXPECT_FALSE(m.selectedStyledFontAvailable());
         }},
    };
    for (const auto& [name, json, check] : cases) {
        SCOPED_TRACE(name);
        ModelFixture fixture;
        const auto file = fixture.folder / "settings.json";
        // Version 4 keeps the migration from running, so the result comes from the repairs alone.
        // Each case supplies just the members that follow the version, without a trailing comma.
        writeFile(file, R"({"subtitleSettingsVersion": 4, )" + json + "}");
        fixture.store = SettingsStore::open(file);
        auto model = fixture.make();
        check(*model);
        // Written back: a second start reads the repaired values unchanged.
        const Stored repaired = stored(*fixture.store);
        // The first model has to be gone before the file is opened again, so that its delayed
        // writes are already on disk for the new store to read.
        model.reset();
        fixture.store = SettingsStore::open(file);
        fixture.make().reset();
        // Repairs must be stable: a repaired value has to pass the next load untouched, or
        // settings would drift from start to start.
        EXPECT_EQ(stored(*fixture.store), repaired);
    }
}

// A file another version wrote, with values of the wrong types and keys this
// version does not know: repaired, not lost, the unknown keys kept.
TEST(ProjectSettingsTest, AFileOfAnotherVersionWithWrongTypesIsRepairedNotLost)
{
    ModelFixture fixture;
    const auto file = fixture.folder / "settings.json";
    writeFile(file, R"({"subtitleSettingsVersion": "five", "subtitleMaxLines": [2], "subtitleFavoriteLanguages": "ru,en",
                        "karaokeFontSize": true, "futureSetting": {"nested": [1, 2]}, "interfaceLanguage": "en"})");
    fixture.store = SettingsStore::open(file);
    auto model = fixture.make();
    model.reset();
    ASSERT_TRUE(std::filesystem::exists(file));
    // An empty folder would let the loop below pass without checking a single name.
    EXPECT_TRUE(std::filesystem::directory_iterator(fixture.folder.path()) != std::filesystem::directory_iterator());
    for (const auto& entry : std::filesystem::directory_iterator(fixture.folder.path())) {
        EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::HasSubstr("corrupt")));
    }
    const auto reopened = SettingsStore::open(file);
    // The text "five" does not count as version 4. The missing character count becomes 42, as
    // after a migration, and not 8, as in the version 4 case above.
    Stored expected = firstStart;
    expected.fontSize = 24; // true reads as 1, clamped
    EXPECT_EQ(stored(*reopened), expected);
    // Keys the model does not use must survive the rewriting of the file, nested objects included.
    EXPECT_TRUE(reopened->hasValue("futureSetting"));
    EXPECT_EQ(reopened->string("interfaceLanguage"), "en");
}

// Every settings field, assigned through its setter, is in a reopened store.
TEST(ProjectSettingsTest, EverySettingIsWrittenThrough)
{
    ModelFixture fixture;
    // The delay has to be set before make(), as the model is created with the fixture's settings.
    fixture.settingsWriteDelay = std::chrono::milliseconds(250);
    const auto file = fixture.folder / "settings.json";
    fixture.store = SettingsStore::open(file);
    auto model = fixture.make();
    model->setLanguage("de");
    // Passed unsorted, but stored in sorted order as de, fr, ru.
    model->setFavoriteLanguageCodes({"fr", "de", "ru"});
    model->setMaxLines(9); // stored unchanged; the next start clamps
    model->setMaxCharsPerLine(33);
    model->setSplitMode("oneWord");
    model->setTitleStyle("karaokeGradient");
    model->setKaraokeFontName("Arial");
    model->setKaraokeFontSize(100);
    model->setKaraokeHorizontalPadding(21);
    model->setKaraokeVerticalPadding(11);
    model->setKaraokeTransitionFrames(6);
    const Stored expected{4, "de", Strings{"de", "fr", "ru"}, 9, 33, "oneWord", "karaokeGradient", "Arial", 100, 21, 11, 6, false};
    // 300 ms is longer than the 250 ms delay, so the writes must reach the file while the model is
    // still alive.
    fixture.clock.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(stored(*SettingsStore::open(file)), expected);
}

// A slider dragged through 100 values: the store gets the last one once the
// drag pauses, and at the model's end even when it never paused.
TEST(ProjectSettingsTest, CoalescedWritesKeepTheLastValue)
{
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "exit");
        ModelFixture fixture;
        fixture.settingsWriteDelay = std::chrono::milliseconds(250);
        const auto file = fixture.folder / "settings.json";
        fixture.store = SettingsStore::open(file);
        auto model = fixture.make();
        // The sizes run from 24 to 123, one every 16 ms. The drag lasts 1600 ms, far longer than
        // the 250 ms delay, so the write stays pending only if each change restarts the wait.
        for (int size = 24; size < 124; ++size) {
            model->setKaraokeFontSize(size);
            fixture.clock.advance(std::chrono::milliseconds(16));
        }
        // Still the default of 84 from the start: nothing from the drag has reached the file yet.
        EXPECT_EQ(SettingsStore::open(file)->integer("karaokeFontSize"), 84);
        if (pause) {
            // The loop already moved the clock 16 ms past the last change, so 266 ms have gone by
            // in total and the delay is over.
            fixture.clock.advance(std::chrono::milliseconds(250));
        } else {
            // Destroying the model must write the pending value, or a change made just before
            // closing would be lost.
            model.reset();
        }
        EXPECT_EQ(SettingsStore::open(file)->integer("karaokeFontSize"), 123);
    }
}

TEST(ProjectSettingsTest, AssigningTheCurrentValueStillWritesItsKey)
{
    ModelFixture fixture;
    auto model = fixture.make();
    // SIGNAL() is matched by its text at run time, so renaming the signal does not break the build
    // here; change this text along with it.
    QSignalSpy spy(model.get(), SIGNAL(maxLinesChanged()));
    // Removes the key without the model knowing. Its value in memory is still 1, so the setter
    // sees no change and emits nothing, but it must put the key back.
    fixture.store->removeObject("subtitleMaxLines");
    model->setMaxLines(model->maxLines());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(fixture.store->integer("subtitleMaxLines"), 1);
    EXPECT_TRUE(fixture.store->hasValue("subtitleMaxLines"));
}

TEST(ProjectSettingsTest, FavouritesInPickerOrderAndToggled)
{
    ModelFixture fixture;
    // Saved before the model is created, because the names expected below are the English ones.
    LanguageSupport::save(AppLanguage::english, *fixture.store);
    auto model = fixture.make();
    model->setFavoriteLanguageCodes({"de", "en", "fr", "ru", "auto", "zz"});
    std::vector<std::string> names;
    for (const auto& language : model->favoriteLanguages()) {
        names.push_back(language.name);
    }
    // The picker's own order, neither alphabetical nor sorted by code. "auto" and "zz" have no
    // entry in the picker and are left out here.
    EXPECT_THAT(names, ElementsAre("Russian", "English", "French", "German"));

    QSignalSpy spy(model.get(), SIGNAL(favoriteLanguageCodesChanged()));
    // "fr" is a favourite and is removed, "it" is not and is added; each toggle emits the signal
    // once.
    model->toggleFavoriteLanguage("fr");
    model->toggleFavoriteLanguage("it");
    EXPECT_EQ(spy.count(), 2);
    // The setter keeps "auto" and "zz" although the picker does not show them. Unknown codes are
    // dropped when a stored list is loaded, not when one is assigned.
    EXPECT_EQ(fixture.store->stringArray("subtitleFavoriteLanguages"), (Strings{"auto", "de", "en", "it", "ru", "zz"}));
}

TEST(ProjectSettingsTest, KaraokeSettingsAndFonts)
{
    ModelFixture fixture;
    // Gill Sans, the default karaoke font, is left out on purpose so that the cases below can
    // reach the "not available" status.
    fixture.fonts.families = {"Helvetica", "Avenir Next"};
    // What fontconfig draws for Helvetica here.
    fixture.fonts.substitutes = {{"Helvetica", "Nimbus Sans"}};
    auto model = fixture.make();
    model->setKaraokeFontName("Avenir Next");
    model->setKaraokeFontSize(96);
    // The name and 96 come from the setters above, while 18, 10 and 4 are the stored defaults. The
    // last two numbers have no key among the stored settings.
    EXPECT_EQ(model->karaokeSettings(), KaraokeGradientSettings("Avenir Next", 96, 18, 10, 4, 1.6, 0.892));
    // Fonts keep the order in which the system lists them; sorted by name, Avenir Next would come
    // first.
    EXPECT_THAT(model->availableKaraokeFonts(), ElementsAre("Helvetica", "Avenir Next"));

    struct Case {
        std::string style, font;
        bool available;
        std::string status;
    };
    // With "karaokeGradient" the chosen karaoke font is checked; "basic" and the unknown "neon"
    // are checked against Gill Sans even when Avenir Next is chosen. The replacement goes through
    // Helvetica, and the message names Nimbus Sans, the font that is really drawn for it.
    for (const auto& [style, font, available, status] : {
             Case{"karaokeGradient", "Avenir Next", true, "Avenir Next Regular · установлен"},
             Case{"karaokeGradient", "Gill Sans", false, "Gill Sans недоступен · будет использован Nimbus Sans"},
             Case{"basic", "Avenir Next", false, "Gill Sans недоступен · будет использован Nimbus Sans"},
             Case{"neon", "Avenir Next", false, "Gill Sans недоступен · будет использован Nimbus Sans"},
         }) {
        SCOPED_TRACE(style + " " + font);
        model->setTitleStyle(style);
        model->setKaraokeFontName(font);
        EXPECT_EQ(model->selectedStyledFontAvailable(), available);
        EXPECT_EQ(model->selectedStyledFontStatus(), status);
    }
}

TEST(ProjectSettingsTest, OpenFontBookSaysThereIsNoFontApplication)
{
    ModelFixture fixture;
    auto model = fixture.make();
    // A copy taken before the call, to show that the failure is reported as an error message and
    // adds nothing to the log.
    const auto lines = model->logLines();
    EXPECT_FALSE(model->fontManagerAvailable());
    model->openFontBook();
    EXPECT_EQ(model->errorMessage(), "Приложение «Шрифты» не найдено.");
    EXPECT_EQ(model->logLines(), lines);
}

TEST(ProjectSettingsTest, OpenFontBookStartsAnInstalledFontManager)
{
    ModelFixture fixture;
    fixture.desktop.fontManager = true;
    // The first start succeeds and the next one fails, so one test covers both results and shows
    // that a failed start has a different message from a missing application.
    fixture.desktop.fontManagerStartsThatWork = 1;
    auto model = fixture.make();
    EXPECT_TRUE(model->fontManagerAvailable());
    model->openFontBook();
    EXPECT_EQ(fixture.desktop.fontManagerStarts, 1);
    EXPECT_FALSE(model->errorMessage().has_value());
    model->openFontBook(); // this one does not start
    EXPECT_EQ(model->errorMessage(), "Не удалось открыть приложение «Шрифты».");
}

} // namespace
} // namespace velmora::app
