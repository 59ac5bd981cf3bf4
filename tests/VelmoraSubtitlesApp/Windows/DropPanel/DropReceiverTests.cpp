/*
 * Checks what a DropReceiver makes of dropped data: a local file or bundle is handed on by its
 * path, raw FCPXML is first written to a new file in a private folder, and the rest is refused.
 * Each test fills a QMimeData, calls enter, leave or drop, then compares the return value with
 * what the callbacks recorded and with what lies in the folder. The three must agree: a refused
 * drop returns false, hands on no path and leaves no file. The log texts are compared word for
 * word, so a change of wording in the receiver has to be made here too.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropReceiver.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace velmora::app;

namespace {

// Short, complete FCPXML of 72 bytes, newlines included. Tests that pad it or look for a byte
// count depend on that length.
constexpr const char* xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.11\"></fcpxml>\n";

// Keeps each callback's arguments in call order, so tests can check what came first and last as
// well as what came at all.
struct Recorder {
    std::vector<std::filesystem::path> urls;
    std::vector<std::string> log;
    std::vector<bool> targeted;
};

// The order of members matters: folder is declared first because the receiver's path is built from
// it, and recorded comes before the receiver whose callbacks write to it. They are destroyed in
// reverse, so the receiver goes while both still exist.
struct ReceiverFixture {
    testsupport::TemporaryFolder folder;
    Recorder recorded;
    // The callbacks capture this, so a fixture must stay where it was built; a copy would go on
    // recording into the original. The receiver is also constructed before the constructor body
    // makes "tmp".
    DropReceiver receiver{{
                              .onURL = [this](const std::filesystem::path& path) { recorded.urls.push_back(path); },
                              .onLog = [this](const std::string& line) { recorded.log.push_back(line); },
                              .onTargeted = [this](bool on) { recorded.targeted.push_back(on); },
                          },
                          folder / "tmp"};

    ReceiverFixture()
    {
        windowstest::application();
        std::filesystem::create_directories(folder / "tmp");
        std::filesystem::permissions(folder / "tmp", std::filesystem::perms::owner_all); // private, as the real one
    }

    // The name may hold subfolders, as in "a/project.fcpxml"; they are made first because an
    // ofstream does not create folders and would fail without a word.
    std::filesystem::path file(const std::string& name, const std::string& content = "x")
    {
        const auto path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    }

    // The order of a directory listing is unspecified, so results are compared only where at most
    // one file is expected.
    [[nodiscard]] std::vector<std::filesystem::path> writtenFiles() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "tmp")) {
            files.push_back(entry.path());
        }
        return files;
    }
};

QUrl fileURL(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

std::string readAll(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are, so the result can be compared byte for byte with
    // what was dropped.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(DropReceiverTest, HandsOnTheFirstOpenableLocalItem)
{
    ReceiverFixture f;
    const auto project = f.file("a/project.fcpxml", xmlHeader);
    const auto second = f.file("b/second.fcpxml", xmlHeader);
    std::filesystem::create_directories(f.folder / "Plain folder");
    std::filesystem::create_directories(f.folder / "Timeline.fcpxmld");

    // An empty expected path means that the drop must be refused; otherwise it is the one path to
    // be handed on.
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases = {
        {"one file", {fileURL(project)}, project},
        {"two files: the first", {fileURL(project), fileURL(second)}, project},
        {"a bundle folder", {fileURL(f.folder / "Timeline.fcpxmld")}, f.folder / "Timeline.fcpxmld"},
        {"a web address never reaches the model", {QUrl("https://example.com/project.fcpxml")}, std::nullopt},
        {"web address before a file: the file", {QUrl("https://example.com/x.fcpxml"), fileURL(second)}, second},
        {"a folder that is no bundle", {fileURL(f.folder / "Plain folder")}, std::nullopt},
        {"a missing file", {fileURL(f.folder / "missing.fcpxml")}, std::nullopt},
    };
    for (const auto& c : cases) {
        // One fixture serves all the cases, so the record is emptied each time; front() and back()
        // below then speak of this drop alone.
        f.recorded = {};
        QMimeData data;
        data.setUrls(c.urls);
        const bool accepted = f.receiver.drop(data);
        EXPECT_EQ(accepted, c.expected.has_value()) << c.name;
        if (c.expected) {
            // Comparing the whole list also shows that a second file in the same drop was not
            // handed on after the first.
            EXPECT_EQ(f.recorded.urls, std::vector<std::filesystem::path>{*c.expected}) << c.name;
        } else {
            EXPECT_TRUE(f.recorded.urls.empty()) << c.name;
            EXPECT_EQ(f.recorded.log.back(), "Drop не содержит доступного FCPXML или файла") << c.name;
        }
        // The drop ends the highlight before anything else.
        ASSERT_FALSE(f.recorded.targeted.empty()) << c.name;
        EXPECT_FALSE(f.recorded.targeted.front()) << c.name;
        // rfind with position 0 can match only at the start, so this asks whether the first line
        // begins with the prefix; the types listed after it are left open.
        EXPECT_EQ(f.recorded.log.front().rfind("Drop, pasteboard: ", 0), 0U) << c.name;
    }
    // None of the drops above carried raw XML, so nothing may have been written: a local file is
    // handed on where it lies, not copied.
    EXPECT_TRUE(f.writtenFiles().empty());
}

// A file manager percent-encodes a name that is not UTF-8 byte for byte: the
// file is handed on as those bytes; a NUL byte names no file.
TEST(DropReceiverTest, HandsOnANameThatIsNotUTF8AsItsBytes)
{
    ReceiverFixture f;
    // The byte E9 followed by '/' or '.' is not valid UTF-8. In the literal, those same characters
    // end the hex escape, which would otherwise swallow further hex digits. The file plain.fcpxml
    // below really exists, so a path cut off at the NUL byte would find it and be noticed.
    const auto project = f.file("caf\xE9/caf\xE9.fcpxml", xmlHeader);
    (void)f.file("plain.fcpxml", xmlHeader);
    // The URI list is put together by hand because fileURL goes through QString, which cannot
    // carry a byte that is not UTF-8. The slash is excluded from the encoding so that the path
    // keeps its folders.
    const QByteArray folder = QByteArray::fromStdString(f.folder.path().string()).toPercentEncoding("/");
    for (const auto& [encoded, expected] : std::vector<std::pair<QByteArray, std::optional<std::filesystem::path>>>{
             {"file://" + folder + "/caf%E9/caf%E9.fcpxml", project},
             // Opened, it would be plain.fcpxml.
             {"file://" + folder + "/plain.fcpxml%00.txt", std::nullopt},
         }) {
        f.recorded = {};
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), encoded + "\r\n");
        EXPECT_EQ(f.receiver.drop(data), expected.has_value()) << encoded.toStdString();
        EXPECT_EQ(f.recorded.urls, expected ? std::vector<std::filesystem::path>{*expected} : std::vector<std::filesystem::path>{})
            << encoded.toStdString();
    }
}

TEST(DropReceiverTest, AThousandFilesHandOnOnlyTheFirst)
{
    ReceiverFixture f;
    QList<QUrl> urls;
    for (int index = 0; index < 1000; ++index) {
        // Each file holds just "x", so a dropped file is handed on without regard to its content.
        urls.push_back(fileURL(f.file("many/" + std::to_string(index) + ".fcpxml")));
    }
    QMimeData data;
    data.setUrls(urls);
    EXPECT_TRUE(f.receiver.drop(data));
    EXPECT_EQ(f.recorded.urls, std::vector<std::filesystem::path>{f.folder / "many" / "0.fcpxml"});
}

TEST(DropReceiverTest, WritesDroppedXMLToATemporaryProject)
{
    const std::string withoutDeclaration = "<fcpxml version=\"1.10\"><resources/></fcpxml>";
    // The opening "<!-- " takes 5 bytes, the filling 300 and " -->" another 4, so the root element
    // begins at offset 309, past the 256 bytes that are looked at.
    const std::string commentFirst = "<!-- " + std::string(300, 'c') + " --><fcpxml/>";
    struct Case {
        const char* name;
        QString format;
        std::string bytes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"final cut's own type", "com.apple.final-cut-pro.fcpxml", xmlHeader, true},
        {"plain text with the root element only", "text/plain", withoutDeclaration, true},
        {"a marker after 256 bytes is not seen", "application/xml", commentFirst, false},
        {"text that is no XML", "text/plain", "just some words", false},
        {"empty data", "application/xml", "", false},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that the folder holds the result of one drop and the
        // count of files below means something.
        ReceiverFixture f;
        QMimeData data;
        data.setData(c.format, QByteArray::fromStdString(c.bytes));
        EXPECT_EQ(f.receiver.drop(data), c.accepted) << c.name;
        const auto files = f.writtenFiles();
        if (!c.accepted) {
            EXPECT_TRUE(files.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(files.size(), 1U) << c.name;
        // 13 + 36 + 7 makes 56 characters; the 36 are 32 hex digits and 4 hyphens.
        const std::string name = files.front().filename().string();
        // "Velmora-Drop-" + an upper-case 8-4-4-4-12 UUID + ".fcpxml"
        EXPECT_EQ(name.size(), 13U + 36U + 7U) << name;
        EXPECT_EQ(name.rfind("Velmora-Drop-", 0), 0U) << name;
        EXPECT_EQ(name.substr(name.size() - 7), ".fcpxml") << name;
        EXPECT_EQ(readAll(files.front()), c.bytes) << c.name;
        // The path handed on must be that of the very file found in the folder.
        EXPECT_EQ(f.recorded.urls, files) << c.name;
        // The accepted cases have 72 and 44 bytes; both numbers end in 2 to 4 outside the teens,
        // so both take "байта".
        EXPECT_EQ(f.recorded.log.back(), "Получен FCPXML напрямую: " + Localizer::russianPlural(static_cast<std::int64_t>(c.bytes.size()),
                                                                                                {"%d байт", "%d байта", "%d байт"}));
    }
}

// The log counts the bytes of a drop as Russian counts: 1 and 21 байт, 2 to 4
// and 22 to 24 байта, 5 to 20 and 111 to 114 байт.
TEST(DropReceiverTest, TheLogCountsDroppedBytesInRussianForms)
{
    const std::string header = xmlHeader;
    const std::vector<std::pair<std::size_t, std::string>> sizes = {
        {101, "101 байт"}, {102, "102 байта"}, {104, "104 байта"}, {105, "105 байт"},
        {112, "112 байт"}, {121, "121 байт"},  {123, "123 байта"}, {1000, "1000 байт"},
    };
    for (const auto& [size, count] : sizes) {
        ReceiverFixture f;
        QMimeData data;
        // Spaces after the root element bring the data to the wanted size: 101 - 72 leaves 29 of
        // them. A size below the header's length would wrap around in this unsigned subtraction,
        // so new rows must be at least 72.
        data.setData("application/xml", QByteArray::fromStdString(header + std::string(size - header.size(), ' ')));
        ASSERT_TRUE(f.receiver.drop(data)) << size;
        EXPECT_EQ(f.recorded.log.back(), "Получен FCPXML напрямую: " + count);
    }
}

TEST(DropReceiverTest, RefusesXMLOverTheLimitUnwritten)
{
    ReceiverFixture f;
    std::string huge(DropReceiver::maximumXMLBytes + 2, ' ');
    // Overwrites as many spaces as the header is long, so the size stays the same. The data then
    // begins like a project, and its size is the one reason left to refuse it.
    huge.replace(0, std::string(xmlHeader).size(), xmlHeader);
    QMimeData data;
    data.setData("application/xml", QByteArray::fromStdString(huge));
    EXPECT_FALSE(f.receiver.drop(data));
    EXPECT_TRUE(f.writtenFiles().empty());
    EXPECT_TRUE(f.recorded.urls.empty());
    // The limit is 100 * 1024 * 1024 = 104857600 bytes; two more give 104857602, which ends in 2
    // and takes "байта".
    EXPECT_NE(std::find(f.recorded.log.begin(), f.recorded.log.end(), "Drop: FCPXML больше 100 МБ пропущен (104857602 байта)"),
              f.recorded.log.end());
}

TEST(DropReceiverTest, AFailedWriteIsLoggedAndRefused)
{
    ReceiverFixture f;
    // The parent of "tmp" is missing as well, so unlike a folder that was merely cleaned away this
    // one cannot be made and the write fails. onTargeted is left empty, so a drop must also get by
    // without that callback.
    DropReceiver unwritable({.onURL = [&](const std::filesystem::path& path) { f.recorded.urls.push_back(path); },
                             .onLog = [&](const std::string& line) { f.recorded.log.push_back(line); },
                             .onTargeted = {}},
                            f.folder / "no such folder" / "tmp");
    QMimeData data;
    data.setData("application/xml", xmlHeader);
    EXPECT_FALSE(unwritable.drop(data));
    // The error line is searched for because it is not the last one: the general refusal follows
    // it.
    bool reported = false;
    for (const auto& line : f.recorded.log) {
        reported = reported || line.rfind("ОШИБКА сохранения drop: ", 0) == 0;
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(f.recorded.log.back(), "Drop не содержит доступного FCPXML или файла");
}

// The private folder found at the start is checked again at each drop: one cleaned away
// since is made anew, private, and a link or a folder others may enter that took its name
// is never written into.
TEST(DropReceiverTest, ADropChecksThePrivateFolderAgain)
{
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)> plant;
        bool written;
    } cases[] = {
        {"the folder cleaned away", [](const std::filesystem::path&, const std::filesystem::path&) {}, true},
        {"a link to a private folder",
         [](const std::filesystem::path& folder, const std::filesystem::path& elsewhere) {
             std::filesystem::create_directory(elsewhere);
             std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         },
         false},
        {"a folder others may enter",
         [](const std::filesystem::path& folder, const std::filesystem::path&) {
             std::filesystem::create_directory(folder);
             // Set in a separate step because the umask trims what create_directory gives: under
             // 022 the folder would end up as 0755 instead of 0777.
             std::filesystem::permissions(folder, std::filesystem::perms::all);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverFixture f;
        const auto elsewhere = f.folder / "elsewhere";
        // The fixture has already made "tmp"; it has to go before plant can put something else
        // under that name.
        std::filesystem::remove_all(f.folder / "tmp");
        c.plant(f.folder / "tmp", elsewhere);
        QMimeData data;
        data.setData("application/xml", xmlHeader);
        EXPECT_EQ(f.receiver.drop(data), c.written);
        if (c.written) {
            const bool madeAnew = std::filesystem::is_directory(f.folder / "tmp");
            EXPECT_TRUE(madeAnew);
            // Listing a folder that does not exist throws, which would hide the plain failure
            // reported just above.
            if (madeAnew) {
                EXPECT_EQ(f.writtenFiles().size(), 1U);
                EXPECT_EQ(std::filesystem::status(f.folder / "tmp").permissions(), std::filesystem::perms::owner_all);
            }
            continue;
        }
        // The listing follows a link, so in that case it also looks into the folder the link
        // points to.
        EXPECT_TRUE(f.writtenFiles().empty());
        EXPECT_TRUE(f.recorded.urls.empty());
        // Only the link case makes this folder; in the others it does not exist, which is as good
        // as empty.
        EXPECT_TRUE(!std::filesystem::exists(elsewhere) || std::filesystem::is_empty(elsewhere));
    }
}

TEST(DropReceiverTest, ReportsTypesAndTheHighlight)
{
    ReceiverFixture f;
    QMimeData empty;
    f.receiver.enter(empty);
    f.receiver.leave();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // a list of one element needs none.
    EXPECT_EQ(f.recorded.targeted, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.recorded.log, std::vector<std::string>{"Drag из FCP, pasteboard: нет типов"});
    f.recorded = {};
    EXPECT_FALSE(f.receiver.drop(empty));
    EXPECT_EQ(f.recorded.log, (std::vector<std::string>{"Drop, pasteboard: нет типов", "Drop не содержит доступного FCPXML или файла"}));
    QMimeData typed;
    typed.setText("words");
    // Two types show how they are joined: with a comma, in the order in which the data lists them.
    typed.setData("application/xml", "<x/>");
    f.receiver.enter(typed);
    EXPECT_EQ(f.recorded.log.back(), "Drag из FCP, pasteboard: text/plain, application/xml");
}

} // namespace
