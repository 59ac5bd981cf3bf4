/*
 * Checks a store of typed settings kept in memory or in a JSON file, where a change is saved as it
 * is made, after reading the file back and merging in what others wrote. The file tests put raw
 * bytes into a temporary folder, open a store on them, change a value, and judge the result by
 * reopening the file, by its bytes and by the lines given to the log callback. A bad file meets
 * one of two ends: content that is no settings object is moved aside and saving goes on, while a
 * file that cannot be read or is too large stays untouched and changes live in memory only.
 */
#include "VelmoraSubtitlesApp/SettingsStore.hpp"

#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::app {
namespace {

using Texts = std::vector<std::string>;

using testsupport::readFile;

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so a
// store opened on the next line sees all the bytes.
void write(const std::filesystem::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The files of a folder other than `file`.
std::vector<std::filesystem::path> othersBeside(const std::filesystem::path& file)
{
    // The iterator gives entries in no set order, so callers expect either none, exactly one, or
    // sort what they read.
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path() != file) {
            others.push_back(entry.path());
        }
    }
    return others;
}

// What the six getters return for one key. A missing or unsuitable value reads as 0, false or
// nullopt, so only hasValue tells a stored 0 or false from an absent key.
struct Reading {
    bool hasValue;
    std::int64_t integer;
    double real;
    bool boolean;
    std::optional<std::string> string;
    std::optional<Texts> stringArray;
};

// Asks for all six readings even when one differs, so a failure shows the whole picture. Reals are
// compared exactly: a value must come back without rounding.
void expectReading(const SettingsStore& store, const std::string& key, const Reading& expected)
{
    EXPECT_EQ(store.hasValue(key), expected.hasValue);
    EXPECT_EQ(store.integer(key), expected.integer);
    EXPECT_EQ(store.real(key), expected.real);
    EXPECT_EQ(store.boolean(key), expected.boolean);
    EXPECT_EQ(store.string(key), expected.string);
    EXPECT_EQ(store.stringArray(key), expected.stringArray);
}

// Numbers and booleans convert into each other, but neither converts to or from text. So 42 also
// reads as 42.0 and true, while the text "12" reads as 0 and false. A real loses its fraction
// towards zero, 2.9 giving 2 and -2.9 giving -2.
TEST(SettingsStoreTest, ReadsEachStoredTypeAsEachType)
{
    struct Case {
        std::string name;
        std::function<void(SettingsStore&)> set;
        Reading reading;
    };
    // 1e300 lies far outside the 64-bit range, where a plain cast would be undefined, so the
    // expected integer is the nearest bound.
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {"absent", [](SettingsStore&) {}, {false, 0, 0, false, std::nullopt, std::nullopt}},
        {"integer", [](SettingsStore& s) { s.setInteger("k", 42); }, {true, 42, 42, true, std::nullopt, std::nullopt}},
        {"zero", [](SettingsStore& s) { s.setInteger("k", 0); }, {true, 0, 0, false, std::nullopt, std::nullopt}},
        {"real", [](SettingsStore& s) { s.setReal("k", 2.9); }, {true, 2, 2.9, true, std::nullopt, std::nullopt}},
        {"negative real", [](SettingsStore& s) { s.setReal("k", -2.9); }, {true, -2, -2.9, true, std::nullopt, std::nullopt}},
        {"huge real", [](SettingsStore& s) { s.setReal("k", 1e300); }, {true, int64Max, 1e300, true, std::nullopt, std::nullopt}},
        {"boolean", [](SettingsStore& s) { s.setBoolean("k", true); }, {true, 1, 1, true, std::nullopt, std::nullopt}},
        // A text holds no number, even a text of digits.
        {"text of digits", [](SettingsStore& s) { s.setString("k", "12"); }, {true, 0, 0, false, "12", std::nullopt}},
        {"empty text", [](SettingsStore& s) { s.setString("k", ""); }, {true, 0, 0, false, "", std::nullopt}},
        {"texts",
         [](SettingsStore& s) {
             s.setStringArray("k", {"en", "ru"});
         },
         {true, 0, 0, false, std::nullopt, Texts{"en", "ru"}}},
        {"no texts", [](SettingsStore& s) { s.setStringArray("k", {}); }, {true, 0, 0, false, std::nullopt, Texts{}}},
        {"removed", [](SettingsStore& s) { s.setInteger("k", 5), s.removeObject("k"); }, {false, 0, 0, false, std::nullopt, std::nullopt}},
        {"replaced by another type",
         [](SettingsStore& s) { s.setInteger("k", 5), s.setString("k", "x"); },
         {true, 0, 0, false, "x", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that a value left under "k" cannot satisfy the next one.
        auto store = SettingsStore::inMemory();
        c.set(*store);
        expectReading(*store, "k", c.reading);
        EXPECT_FALSE(store->hasValue("other"));
    }
}

TEST(SettingsStoreTest, ValuesOfAHandEditedFileReadLikeThePlatformsDefaults)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    // Shapes the setters cannot produce. One number among the texts makes the whole list
    // unreadable as texts, rather than shortening it to "en", and a null still counts as a present
    // key. 18446744073709551615 is 2^64 - 1, above the signed range, so it reads as the largest
    // signed value.
    write(file, R"({"mixed": ["en", 1], "object": {"a": 1}, "null": null, "big": 18446744073709551615, "nan": "NaN"})");
    auto store = SettingsStore::open(file);
    expectReading(*store, "mixed", {true, 0, 0, false, std::nullopt, std::nullopt});
    expectReading(*store, "object", {true, 0, 0, false, std::nullopt, std::nullopt});
    expectReading(*store, "null", {true, 0, 0, false, std::nullopt, std::nullopt});
    EXPECT_EQ(store->integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store->integer("nan"), 0);
}

TEST(SettingsStoreTest, NotifiesEachChangeOnce)
{
    auto store = SettingsStore::inMemory();
    std::vector<std::string> keys;
    const auto token = store->addObserver([&](const std::string& key) { keys.push_back(key); });
    store->setInteger("a", 1);
    store->setInteger("a", 1); // same value: no change
    store->setReal("a", 1.0);  // same number, other type: a change
    store->setString("b", "x");
    store->removeObject("b");
    store->removeObject("b"); // nothing to remove
    store->removeObject("none");
    store->removeObserver(token);
    store->setInteger("a", 2);
    // The two entries for "a" come from storing 1 and then 1.0, the two for "b" from setting and
    // removing it. The last write came after the observer was removed, so it is stored but not
    // heard.
    EXPECT_EQ(keys, (Texts{"a", "a", "b", "b"}));
    EXPECT_EQ(store->real("a"), 2.0);
}

TEST(SettingsStoreTest, ObserverSeesTheNewValueAndMayWrite)
{
    auto store = SettingsStore::inMemory();
    std::vector<std::int64_t> seen;
    // The callback both reads and writes the store, so notification must come after the value is
    // in place, and must not hold a lock that these calls would wait for.
    store->addObserver([&](const std::string& key) {
        seen.push_back(store->integer(key));
        // Ends the recursion: the write of "b" notifies again, but that call writes nothing.
        if (key == "a") {
            store->setInteger("b", store->integer("a") * 10);
        }
    });
    store->setInteger("a", 4);
    // Storing 4 is seen first, then the nested write of 4 * 10 = 40.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4, 40}));
}

TEST(SettingsStoreTest, ReopenedFileHoldsEveryWrite)
{
    testsupport::TemporaryFolder folder;
    // Neither of the two folders exists yet, so the first write has to create both.
    const auto file = folder / "nested" / "Velmora Subtitles" / "settings.json";
    {
        auto store = SettingsStore::open(file);
        EXPECT_FALSE(std::filesystem::exists(file)); // nothing written before a change
        store->setInteger("subtitleSettingsVersion", 4);
        store->setReal("modelLoadDuration.small.v1", 12.25);
        store->setBoolean("showGuideAtLaunch", false);
        store->setString("subtitleLanguage", "auto «ру»");
        store->setStringArray("subtitleFavoriteLanguages", {"en", "ru"});
        store->setString("whisperModel", "small");
        // A removal has to reach the disk like any other change, or the reopened store would still
        // find "small".
        store->removeObject("whisperModel");
    }
    // The first store is gone by now, so these values can come only from the file.
    auto reopened = SettingsStore::open(file);
    expectReading(*reopened, "subtitleSettingsVersion", {true, 4, 4, true, std::nullopt, std::nullopt});
    expectReading(*reopened, "modelLoadDuration.small.v1", {true, 12, 12.25, true, std::nullopt, std::nullopt});
    expectReading(*reopened, "showGuideAtLaunch", {true, 0, 0, false, std::nullopt, std::nullopt});
    EXPECT_EQ(reopened->string("subtitleLanguage"), "auto «ру»");
    EXPECT_EQ(reopened->stringArray("subtitleFavoriteLanguages"), (Texts{"en", "ru"}));
    EXPECT_FALSE(reopened->hasValue("whisperModel"));
    EXPECT_TRUE(othersBeside(file).empty()); // no temporary file left behind
}

// A file read back holds 4 as an unsigned integer: storing the signed 4 again
// is no change, so a start that writes its settings back writes no file.
TEST(SettingsStoreTest, AnIntegerReadBackIsTheSameValueAsTheOneStored)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    write(file, R"({"subtitleSettingsVersion": 4, "negative": -2})");
    auto store = SettingsStore::open(file);
    std::vector<std::string> keys;
    store->addObserver([&](const std::string& key) { keys.push_back(key); });
    // With the file gone, any write at all would bring it back, which makes a needless save
    // visible below.
    std::filesystem::remove(file);
    store->setInteger("subtitleSettingsVersion", 4);
    store->setInteger("negative", -2);
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // The counterpart: a different number is reported, so the silence above was not that of a dead
    // observer.
    store->setInteger("subtitleSettingsVersion", 5);
    EXPECT_EQ(keys, Texts{"subtitleSettingsVersion"});
}

TEST(SettingsStoreTest, ValuesItDoesNotTypeSurviveARewrite)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    // Neither value can be returned by a typed getter, yet a save rewrites the whole file, so both
    // must be carried along unchanged.
    write(file, R"({"object": {"a": [1, 2]}, "mixed": ["en", 1]})");
    SettingsStore::open(file)->setInteger("new", 1);
    // Parsed before comparing, so that spacing and the order of keys do not matter.
    const auto stored = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"object": {"a": [1, 2]}, "mixed": ["en", 1], "new": 1})"));
}

TEST(SettingsStoreTest, InvalidUTF8TextDoesNotKeepLaterChangesOffTheDisk)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    std::vector<std::string> lines;
    auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
    // The bytes ff and fe never occur in UTF-8, and nlohmann's dump throws on such text by
    // default. As a save covers all values, one bad text could block the later ones too.
    store->setString("lastFolder", "/media/\xff\xfe");
    store->setInteger("subtitleMaxLines", 2);
    auto reopened = SettingsStore::open(file);
    // Each bad byte has become U+FFFD, written in UTF-8 as EF BF BD, hence two of them.
    EXPECT_EQ(reopened->string("lastFolder"), "/media/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(reopened->integer("subtitleMaxLines"), 2);
    EXPECT_TRUE(lines.empty());
}

TEST(SettingsStoreTest, CorruptFileIsKeptAsideAndReported)
{
    // Lists one inside another as deep as the size limit allows, which a write once copied until the stack ran out.
    const std::size_t levels = SettingsStore::maximumFileBytes / 2 - 32;
    // Each level takes two brackets, so the lists fill the limit less 64 bytes, and the 37
    // characters around them still fit. The file is therefore refused for its depth and not for
    // its size.
    const std::string deep = "{\"interfaceLanguage\": \"en\", \"deep\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
    // "[1, 2]" and "null" are valid JSON but no object, so they count as corrupt just like text
    // that does not parse.
    for (const auto& [label, corrupt] : {std::pair<std::string, std::string>{"unfinished", "{\"interfaceLanguage\": \"en\""},
                                         {"list", "[1, 2]"},
                                         {"empty", ""},
                                         {"null", "null"},
                                         {"not UTF-8", "\xff\xfe{}"},
                                         {"nested too deep", deep}}) {
        SCOPED_TRACE(label);
        testsupport::TemporaryFolder folder;
        const auto file = folder / "settings.json";
        write(file, corrupt);
        std::vector<std::string> lines;
        auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
        // Two of the contents name a language. Nothing is salvaged from a file judged corrupt.
        EXPECT_FALSE(store->hasValue("interfaceLanguage"));
        const auto aside = othersBeside(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].filename().string().starts_with("settings.json.corrupt-"));
        EXPECT_EQ(readFile(aside[0]), corrupt);
        ASSERT_EQ(lines.size(), 1u);
        // The reported line must name the copy, so that the old content can be found again.
        EXPECT_NE(lines[0].find(aside[0].string()), std::string::npos);

        // Moving the file aside has freed its path, so saving works again, and it must not touch
        // the copy.
        store->setString("interfaceLanguage", "ru");
        EXPECT_EQ(SettingsStore::open(file)->string("interfaceLanguage"), "ru");
        EXPECT_EQ(readFile(aside[0]), corrupt);
    }
}

// The file read back at a write is judged as at opening: another process's deeply
// nested file goes aside and this store's values are written.
TEST(SettingsStoreTest, ADeepFileFoundAtAWriteIsKeptAside)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    std::vector<std::string> lines;
    auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
    // The lists take the limit less 32 bytes and the object around them adds 10, so once more only
    // the depth is at fault.
    const std::size_t levels = SettingsStore::maximumFileBytes / 2 - 16;
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    // The store was opened while no file existed, so it first meets this content when the next
    // change reads the file back.
    write(file, "{\"deep\": " + deep + "}");
    store->setInteger("subtitleMaxLines", 2);
    const auto aside = othersBeside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "{\"deep\": " + deep + "}");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("вложен глубже 16 уровней"), std::string::npos) << lines[0];
    // Only this store's own value is in the new file; nothing of the refused content is merged in.
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::parse(R"({"subtitleMaxLines": 2})"));
}

TEST(SettingsStoreTest, SecondCorruptFileDoesNotReplaceTheFirstKeptAside)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    write(file, "first {");
    (void)SettingsStore::open(file, [](const std::string&) {});
    // The first file has been moved away, so this creates a new one. The two copies are made in
    // quick succession, and their names must still differ.
    write(file, "second {");
    (void)SettingsStore::open(file, [](const std::string&) {});
    std::vector<std::string> kept;
    for (const auto& path : othersBeside(file)) kept.push_back(readFile(path));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (Texts{"first {", "second {"}));
}

TEST(SettingsStoreTest, UnreadableOrUnwritableFileIsNeverReplaced)
{
    testsupport::TemporaryFolder folder;
    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };

    // Something that cannot be read as a file stays where it is.
    const auto folderInTheWay = folder / "settings.json";
    // A folder in the file's place is unreadable rather than corrupt, so it is not moved aside.
    std::filesystem::create_directory(folderInTheWay);
    auto store = SettingsStore::open(folderInTheWay, log);
    store->setInteger("a", 1);
    EXPECT_EQ(store->integer("a"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
    // One line for the opening and the change together: the store does not complain again at the
    // write.
    EXPECT_EQ(lines.size(), 1u);

    // A folder that cannot be made: the value stays in memory and the failure is reported.
    write(folder / "plain-file", "x");
    // The parent is a plain file, so no folder can be created there and the change cannot be
    // saved.
    auto unwritable = SettingsStore::open(folder / "plain-file" / "settings.json", log);
    unwritable->setInteger("a", 2);
    EXPECT_EQ(unwritable->integer("a"), 2);
    // Both stores share `lines`: one from the folder above and one from this failed write.
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(readFile(folder / "plain-file"), "x");
}

// A file the reader takes whole (its written form the limit exactly) that a
// write would grow past it stays as it is: written, the next start would
// refuse every setting.
TEST(SettingsStoreTest, AWriteNeverMakesAFileTheReaderRefuses)
{
    constexpr std::size_t limit = SettingsStore::maximumFileBytes;
    // The text is one byte short of the limit: the opening, then limit - opening - 3 fillers, then
    // the two closing characters. The line feed added by a save makes it the limit exactly.
    const std::string opening = R"({"interfaceLanguage":"en","filler":")";
    // Written compact with a line feed, as long as the limit.
    const std::string full = opening + std::string(limit - opening.size() - 3, 'x') + "\"}";
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    write(file, full);
    std::vector<std::string> lines;
    auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(store->string("interfaceLanguage"), "en");
    ASSERT_TRUE(lines.empty()) << lines.front();
    // "ru-RU" is three bytes longer than "en", so the written form would pass the limit by three.
    store->setString("interfaceLanguage", "ru-RU");
    EXPECT_EQ(store->string("interfaceLanguage"), "ru-RU");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Не удалось сохранить настройки"), std::string::npos) << lines[0];
    EXPECT_LE(std::filesystem::file_size(file), limit);
    // Memory holds the new value while the disk keeps the old one, still readable at the next
    // start.
    EXPECT_EQ(SettingsStore::open(file, [](const std::string&) {})->string("interfaceLanguage"), "en");
}

// A file the reader takes whose indented form it would not: deep lists of
// numbers, one a line, grow 17-fold when indented (32 kB read, 550 kB
// indented). Written compact, every change is kept and so is the file's key.
TEST(SettingsStoreTest, AFileTheReaderTakesStaysWritable)
{
    constexpr std::size_t limit = SettingsStore::maximumFileBytes;
    constexpr int lists = 15; // inside the object: as deep as the reader goes
    std::string numbers = "0";
    while (numbers.size() < limit / 2) numbers += ",0";
    const std::string unknown = std::string(lists, '[') + numbers + std::string(lists, ']');
    const std::string compact = R"({"interfaceLanguage":"en","x":)" + unknown + "}";
    // Guards the test's own premise. A number sixteen levels deep takes 32 spaces, a digit, a
    // comma and a line feed, 35 bytes against 2 when compact; if the indented form fitted, the
    // test would prove nothing.
    ASSERT_GT(nlohmann::json::parse(compact).dump(2).size(), limit);
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    write(file, compact);
    std::vector<std::string> lines;
    auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(store->string("interfaceLanguage"), "en");
    store->setString("interfaceLanguage", "ru");
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_LE(std::filesystem::file_size(file), limit);
    const auto reopened = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(reopened->string("interfaceLanguage"), "ru");
    // The store has no type for the nested lists, so they are compared in the file itself.
    EXPECT_EQ(nlohmann::json::parse(readFile(file))["x"], nlohmann::json::parse(unknown));
}

// A settings file is taken only when its written form fits the limit: numbers
// grow when written ("1e9" as "1000000000.0", 3.25-fold with the commas), and a
// file whose every save would be refused is refused at once, left as it is,
// with one line. A file far larger than any real one is not read at all: each
// change reads the file back, so its size bounds every write's time.
TEST(SettingsStoreTest, OnlyAFileThatCanBeSavedAgainIsTaken)
{
    constexpr std::size_t limit = SettingsStore::maximumFileBytes;
    // Appends elements while the result stays within `bytes`. The 3 stands for the comma before
    // the element and the closing "]}".
    const auto filled = [](std::size_t bytes, const std::string& element) {
        std::string text = R"({"interfaceLanguage":"en","x":[)" + element;
        while (text.size() + element.size() + 3 <= bytes) text += "," + element;
        return text + "]}";
    };
    struct Case {
        std::string label;
        std::string content;
        bool taken;
    };
    // With its comma, "1e9" grows from 4 to 13 bytes and "1e14" from 5 to 18. So a third of the
    // limit in 1e14 numbers becomes 1.2 times the limit and is refused, while three tenths in 1e9
    // numbers become 0.975 of it and are taken. The escaped letter shrinks from 9 bytes to 4, so a
    // file that fills the limit fits easily.
    const std::vector<Case> cases{
        {"text of 1 MiB, far beyond any real file", R"({"interfaceLanguage":"en","x":")" + std::string(1 << 20, 'x') + R"("})", false},
        {"1e9 numbers filling the limit", filled(limit, "1e9"), false},
        {"1e14 numbers filling a third of it", filled(limit / 3, "1e14"), false},
        {"1e9 numbers written just inside it", filled(limit * 3 / 10, "1e9"), true},
        {"escaped text filling the limit, shorter when written", filled(limit, R"("\u0041")"), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        testsupport::TemporaryFolder folder;
        const auto file = folder / "settings.json";
        write(file, entry.content);
        std::vector<std::string> lines;
        auto store = SettingsStore::open(file, [&](const std::string& line) { lines.push_back(line); });
        // A refused file gives the store nothing, even though its language key could be parsed.
        EXPECT_EQ(store->hasValue("interfaceLanguage"), entry.taken);
        store->setString("interfaceLanguage", "ru");
        EXPECT_EQ(store->string("interfaceLanguage"), "ru");
        if (entry.taken) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(SettingsStore::open(file, [](const std::string&) {})->string("interfaceLanguage"), "ru");
        } else {
            // The whole list is compared: the refusal is reported at opening, and the change after
            // it adds no second line.
            EXPECT_EQ(lines, Texts{"Файл настроек слишком велик, изменения настроек не будут сохранены: " + file.string()});
            EXPECT_EQ(readFile(file), entry.content);
        }
    }
}

// What goes to the diagnostics reaches the listener too, the lines reported
// before it was set included: a write lost must not be known to standard
// error only.
TEST(SettingsStoreTest, ReportedLinesReachTheListener)
{
    constexpr std::size_t limit = SettingsStore::maximumFileBytes;
    const std::string opening = R"({"filler":")";
    // Taken, its written form as long as the limit.
    const std::string full = opening + std::string(limit - opening.size() - 3, 'x') + "\"}";
    struct Case {
        std::string label;
        // Makes the store's folder ready; the file it opens.
        std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare;
        // Whether the listener is set before the change or only after it, when the lines already
        // reported have to be passed on to it.
        bool listenFirst;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"too large even compact",
         [&](const std::filesystem::path& folder) {
             // Opens without complaint, but the language key added by the change below pushes the
             // written form past the limit.
             write(folder / "settings.json", full);
             return folder / "settings.json";
         },
         true, "Не удалось сохранить настройки: файл вырос бы до"},
        {"a folder that cannot be made",
         [](const std::filesystem::path& folder) {
             write(folder / "plain-file", "x");
             return folder / "plain-file" / "settings.json";
         },
         true, "Не удалось сохранить настройки"},
        {"a write refused before the listener",
         [](const std::filesystem::path& folder) {
             write(folder / "plain-file", "x");
             return folder / "plain-file" / "settings.json";
         },
         false, "Не удалось сохранить настройки"},
        {"moved aside at opening",
         [](const std::filesystem::path& folder) {
             write(folder / "settings.json", "{");
             return folder / "settings.json";
         },
         false, "Файл настроек повреждён"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        testsupport::TemporaryFolder folder;
        std::vector<std::string> diagnostics;
        // Declared before the store, whose callbacks refer to both lists, so they outlive it.
        std::vector<std::string> heard;
        auto store = SettingsStore::open(entry.prepare(folder.path()), [&](const std::string& line) { diagnostics.push_back(line); });
        const auto listen = [&] { store->setListener([&](const std::string& line) { heard.push_back(line); }); };
        if (entry.listenFirst) listen();
        store->setString("interfaceLanguage", "ru");
        if (!entry.listenFirst) listen();
        ASSERT_FALSE(diagnostics.empty());
        // Same lines in the same order, with none lost or repeated. An ASSERT, because front()
        // below needs a non-empty list.
        ASSERT_EQ(heard, diagnostics);
        EXPECT_TRUE(heard.front().starts_with(entry.expected)) << heard.front();

        const auto told = heard.size();
        // An empty function takes the listener away. The next change fails again in the cases that
        // cannot save, yet nothing more may be heard.
        store->setListener({});
        store->setString("interfaceLanguage", "en");
        EXPECT_EQ(heard.size(), told);
    }
}

TEST(SettingsStoreTest, AWriteKeepsTheKeysOfAnotherStoreOfTheFile)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    write(file, R"({"a": 0, "b": 0})");
    auto first = SettingsStore::open(file);
    auto second = SettingsStore::open(file);
    // After this the file holds a = 1 and b = 0. The second store still remembers a = 0, and must
    // not write that old value back when it changes b.
    first->setInteger("a", 1);
    second->setInteger("b", 2);
    EXPECT_EQ(second->integer("a"), 1); // read back at its write
    // Leaves only a in the file. The second store still has b = 2 in memory, but has already saved
    // it, so its next write accepts the removal instead of undoing it.
    first->removeObject("b");
    second->setInteger("c", 3); // b is not its own change since its last write
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::parse(R"({"a": 1, "c": 3})"));
    // This write also brings in what the other store did: c appears.
    first->setInteger("a", 4);
    EXPECT_EQ(first->integer("c"), 3);
    EXPECT_FALSE(first->hasValue("b"));
}

TEST(SettingsStoreTest, TwoProcessesWritingTheirOwnKeysKeepBoth)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    constexpr int writes = 300;
    std::vector<pid_t> children;
    for (const char* key : {"first", "second"}) {
        // The child must leave through _exit. Returning from the test would run the remaining
        // tests a second time and destroy its copy of the temporary folder, deleting the files
        // under the other process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Any diagnostic (a torn or unreadable file) fails the child.
            auto store = SettingsStore::open(file, [](const std::string&) { ::_exit(3); });
            for (int i = 1; i <= writes; ++i) store->setInteger(key, i);
            ::_exit(0);
        }
        children.push_back(child);
    }
    // Both children are collected before the file is read, so it is final by then. A child that
    // was killed or that exited with 3 fails the check.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto reopened = SettingsStore::open(file);
    // Reading, merging and replacing must be one exclusive step. Otherwise one process could read
    // second = 299, the other save 300 and finish, and the first then write 299 back for good.
    EXPECT_EQ(reopened->integer("first"), writes);
    EXPECT_EQ(reopened->integer("second"), writes);
}

TEST(SettingsStoreTest, NamedPipeIsNotWaitedOnNorReplaced)
{
    testsupport::TemporaryFolder folder;
    std::vector<std::string> lines;
    const auto pipe = folder / "settings.json";
    // Opening a named pipe for reading normally blocks until someone opens it for writing, and
    // here nobody does.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::shared_ptr<SettingsStore> store;
    const auto log = [&](const std::string& line) { lines.push_back(line); };
    // The store is assigned inside the callback, hence the shared pointer declared outside. False
    // is expected, as the opening must return without the pipe being released for it.
    EXPECT_FALSE(testsupport::callReleasingPipe(pipe, [&] { store = SettingsStore::open(pipe, log); }));
    store->setInteger("a", 1);
    EXPECT_EQ(store->integer("a"), 1);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    // Just one line, though a change followed the opening: the store has already given up saving.
    EXPECT_EQ(lines, Texts{"Файл настроек не читается, изменения настроек не будут сохранены: " + pipe.string()});
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "a" + std::to_string(i).
std::string numberedKey(const std::string& prefix, int number)
{
    std::string key = prefix;
    key.append(std::to_string(number));
    return key;
}

TEST(SettingsStoreThreadTest, ConcurrentWritersLeaveAValidFileWithTheLastState)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    auto store = SettingsStore::open(file);
    constexpr int writes = 40;
    // Each thread has keys of its own and both fight over "shared", so the run covers separate
    // changes as well as conflicting ones.
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < writes; ++i) {
            store->setInteger(numberedKey(prefix, i), i);
            store->setString("shared", numberedKey(prefix, i));
        }
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    first.join();
    second.join();

    const auto stored = nlohmann::json::parse(readFile(file)); // throws on a torn file
    // 40 keys from each thread and the shared one make 81. A save that put an older state over a
    // newer one could leave fewer.
    EXPECT_EQ(stored.size(), 2u * writes + 1);
    auto reopened = SettingsStore::open(file);
    for (int i = 0; i < writes; ++i) {
        EXPECT_EQ(reopened->integer(numberedKey("a", i)), i);
        EXPECT_EQ(reopened->integer(numberedKey("b", i)), i);
    }
    // Which thread wrote last differs from run to run, so the file is compared with memory rather
    // than with a fixed text. They agree only if saves reach the disk in the order of the changes.
    EXPECT_EQ(reopened->string("shared"), store->string("shared"));
    EXPECT_TRUE(othersBeside(file).empty());
}

} // namespace
} // namespace velmora::app
