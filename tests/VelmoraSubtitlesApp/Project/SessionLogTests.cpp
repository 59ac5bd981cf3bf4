#include "tests/VelmoraSubtitlesApp/Project/ProjectTestSupport.hpp"

#include "tests/Support/ReadFile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using projecttest::ModelFixture;
using testing::EndsWith;
using testing::HasSubstr;
using namespace std::string_literals;

std::vector<std::string> fileLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SessionLogTest, TwoRunsAppendToOneFile)
{
    ModelFixture fixture;
    fixture.make()->log("первый запуск");
    ASSERT_TRUE(std::filesystem::exists(*fixture.logFile)); // the folders were created
    fixture.make()->log("второй запуск");
    const auto lines = fileLines(*fixture.logFile);
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_THAT(lines[0], EndsWith("] —— Новый запуск Velmora Subtitles ——"));
    EXPECT_THAT(lines[2], EndsWith("] первый запуск"));
    EXPECT_THAT(lines[3], EndsWith("] —— Новый запуск Velmora Subtitles ——"));
    EXPECT_THAT(lines[5], EndsWith("] второй запуск"));
    EXPECT_EQ(testsupport::readFile(*fixture.logFile).back(), '\n');
}

TEST(SessionLogTest, KeepsTheLast500LinesInMemoryAndAllInTheFile)
{
    ModelFixture fixture;
    auto model = fixture.make();
    QSignalSpy spy(model.get(), SIGNAL(logLinesChanged()));
    for (int call = 1; call <= 501; ++call) {
        model->log("строка " + std::to_string(call));
    }
    ASSERT_EQ(model->logLines().size(), 500U);
    EXPECT_THAT(model->logLines().front(), EndsWith("] строка 2"));
    EXPECT_THAT(model->logLines().back(), EndsWith("] строка 501"));
    EXPECT_EQ(spy.count(), 501 + 3); // an append each, and a removal for each of the last three
    EXPECT_EQ(fileLines(*fixture.logFile).size(), 503U);
}

// A name from outside (a handed-over path, a dropped file) cannot break or
// forge a line: control characters, line separators, bidirectional controls
// and bytes that are not UTF-8 are shown escaped, and so is a backslash, so
// that a name holding the text "\n" does not read as an escaped line break;
// in the list and in the file alike. Neighbours of those code points stay.
TEST(SessionLogTest, ControlCharactersAndBytesThatAreNotUTF8AreEscaped)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"первая\nвторая", R"(первая\nвторая)"},
        {"Получен объект: a\n[10:00:00] Проект «X»\r.fcpxml", R"(Получен объект: a\n[10:00:00] Проект «X»\r.fcpxml)"},
        {"a\0b\t\x1b[31m\x7f.fcpxml"s, R"(a\x00b\t\x1B[31m\x7F.fcpxml)"},
        {"caf\xe9.fcpxml \xC2\x85 ёлка", R"(caf\xE9.fcpxml \u0085 ёлка)"},
        {R"(a\n[10:00:00] b\x00\u2028.fcpxml)", R"(a\\n[10:00:00] b\\x00\\u2028.fcpxml)"},
        {"a\u2028b\u2029c.fcpxml", R"(a\u2028b\u2029c.fcpxml)"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Elmth.fcpxml", R"(\u202Aa\u202Bb\u202Cc\u202Dd\u202Elmth.fcpxml)"},
        {"\u2066a\u2067b\u2068c\u2069.fcpxml \u2027\u202F\u2065", R"(\u2066a\u2067b\u2068c\u2069.fcpxml )"
                                                                  "\u2027\u202F\u2065"},
        {"\u200Ea\u200Fb\u061Cc.fcpxml \u200D\u2010\u061B", R"(\u200Ea\u200Fb\u061Cc.fcpxml )"
                                                            "\u200D\u2010\u061B"},
    };
    for (const auto& c : cases) {
        ModelFixture fixture;
        auto model = fixture.make();
        model->log(c.text);
        EXPECT_THAT(model->logLines().back(), EndsWith("] " + c.shown)) << c.shown;
        const auto lines = fileLines(*fixture.logFile);
        ASSERT_EQ(lines.size(), 3U) << c.shown;
        EXPECT_THAT(lines[2], EndsWith("] " + c.shown));
    }
}

// A log file that cannot be opened for writing keeps its history: it is
// never replaced by a new file.
TEST(SessionLogTest, AReadOnlyLogFileKeepsItsHistory)
{
    ModelFixture fixture;
    const std::string history = "[10:00:00] строка прошлого запуска\n";
    std::filesystem::create_directories(fixture.logFile->parent_path());
    std::ofstream(*fixture.logFile) << history;
    ::chmod(fixture.logFile->c_str(), 0444);
    auto model = fixture.make();
    model->log("ещё строка");
    const std::string content = testsupport::readFile(*fixture.logFile);
    EXPECT_EQ(content.substr(0, history.size()), history);
    if (::geteuid() != 0) { // the superuser may write it regardless
        EXPECT_EQ(content, history);
        EXPECT_THAT(model->logLines()[1], HasSubstr("ОШИБКА: журнал не записывается в файл"));
    }
}

// Where the file cannot be opened at all, the lines stay in memory and the
// model says so once.
TEST(SessionLogTest, AnUnwritableLogSaysSoOnce)
{
    ModelFixture fixture;
    std::filesystem::create_directories(*fixture.logFile / "not a file");
    auto model = fixture.make();
    model->log("третья");
    model->log("четвёртая");
    const auto& lines = model->logLines();
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_THAT(lines[0], EndsWith("] —— Новый запуск Velmora Subtitles ——"));
    EXPECT_THAT(lines[1], HasSubstr("] ОШИБКА: журнал не записывается в файл (" + fixture.logFile->string()));
    EXPECT_THAT(lines[4], EndsWith("] четвёртая"));
    EXPECT_TRUE(std::filesystem::is_directory(*fixture.logFile / "not a file"));
}

TEST(SessionLogTest, WithoutAStateFolderTheLinesStayInMemory)
{
    ModelFixture fixture;
    fixture.logFile.reset();
    auto model = fixture.make();
    model->log("строка");
    EXPECT_EQ(model->logLines().size(), 3U);
    model->openLogFile();
    EXPECT_TRUE(fixture.desktop.revealed.empty());
}

TEST(SessionLogTest, CopyLogPutsTheLinesOnTheClipboard)
{
    ModelFixture fixture;
    auto model = fixture.make();
    model->log("a\nb");
    model->copyLog();
    ASSERT_EQ(fixture.pasteboard.texts.size(), 1U);
    const auto& lines = model->logLines();
    EXPECT_EQ(fixture.pasteboard.texts[0], lines[0] + "\n" + lines[1] + "\n" + lines[2]);
}

TEST(SessionLogTest, OpenLogFileShowsTheFile)
{
    ModelFixture fixture;
    auto model = fixture.make();
    model->openLogFile();
    // Selected in the file manager, not opened in an editor.
    EXPECT_TRUE(fixture.desktop.opened.empty());
    ASSERT_EQ(fixture.desktop.revealed.size(), 1U);
    EXPECT_EQ(fixture.desktop.revealed[0], *fixture.logFile);
    EXPECT_FALSE(model->errorMessage().has_value());

    // A desktop that could show neither the file nor its folder: the user hears so.
    fixture.desktop.revealWorks = false;
    model->openLogFile();
    EXPECT_EQ(model->errorMessage(), "Не удалось показать файл: " + fixture.logFile->string());
}

TEST(SessionLogTest, LinesCarryTheClocksLocalTime)
{
    ModelFixture fixture;
    const SessionLog log(std::nullopt, fixture.clock);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(fixture.clock.now());
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "[%H:%M:%S] текст", &local);
    EXPECT_EQ(log.line("текст"), expected);
}

} // namespace
} // namespace velmora::app
