/*
 * Runs the clipboard inspection through a model whose pasteboard, clock, desktop and folders
 * belong to the fixture. A typical test fills the pasteboard, calls inspectFinalCutClipboard, then
 * checks what it left behind: dump files, log lines, the clipboard report and the stored
 * templates. The dump folder is named after the clock, so a test can work out its path. A second
 * model made from the same fixture shows which state was read back from disk. Changes to the
 * fixture's log file or data folder must come before make().
 */
#include "VelmoraSubtitlesApp/Project/PasteboardInspection.hpp"

#include "Platform/PropertyList/PropertyListLimits.hpp"
#include "VelmoraSubtitlesApp/Project/PasteboardTemplates.hpp"
#include "tests/Support/BinaryPropertyListBytes.hpp"
#include "tests/VelmoraSubtitlesApp/Project/PasteboardTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::app::projecttest {
namespace {

namespace fs = std::filesystem;
// The one type whose data is tried as a template in these tests; data under other types is only
// dumped and logged.
const std::string uti(PasteboardTemplates::pasteboardType);

// Takes the length from the string, so no terminating zero gets into the data and sizes in the log
// match the text.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string xmlPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>\n";
// Opens directly with the plist tag. The one above opens with an XML declaration, and the
// classification table expects a different kind for each.
const std::string plainXmlPlist = "<plist version=\"1.0\"><array><string>x</string></array></plist>";

struct InspectionFixture : ModelFixture {
    // Dereferences logFile, so a test that clears it must not ask for this folder or the dump
    // folder.
    fs::path clipboardFolder() const { return logFile->parent_path() / "Clipboard"; }
    // The manual clock's moment, 2025-12-21T00:00:00Z.
    fs::path dumpFolder() const { return clipboardFolder() / PasteboardInspection::dumpFolderName(clock.now()); }
    // Throws when the dump folder does not exist, so an empty result also proves that the folder
    // was made. Sorted because directory order is unspecified; the order is that of text, with
    // item-0-10 before item-0-2.
    std::vector<std::string> dumpNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dumpFolder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// bits. The status starts zeroed, so a path that cannot be read gives 0 and matches none of the
// expected modes.
unsigned modeOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(PasteboardInspection, NamesFoldersAndFilesAndClassifiesData)
{
    // 1,740,824,430 is 37,230 seconds past midnight on 2025-03-01, which is 10:20:30 UTC. Hyphens
    // replace the colons, and the name resolves to one second.
    EXPECT_EQ(PasteboardInspection::dumpFolderName(std::chrono::system_clock::time_point(std::chrono::seconds(1'740'824'430))),
              "2025-03-01T10-20-30Z");
    EXPECT_EQ(PasteboardInspection::safeTypeName("public.utf8-plain_text"), "public.utf8-plain_text");
    // Each replaced character becomes its own underscore: the semicolon and the space after
    // "plain" give two. Dots stay, so ".." can survive in a name, but a slash cannot.
    EXPECT_EQ(PasteboardInspection::safeTypeName("text/plain; charset=utf-8"), "text_plain__charset_utf-8");
    EXPECT_EQ(PasteboardInspection::safeTypeName("../../x"), ".._.._x");
    // The cap leaves room for the item prefix and the extension within the 255 bytes that common
    // file systems allow a name.
    EXPECT_EQ(PasteboardInspection::safeTypeName(std::string(1000, 'a')).size(), 200u);

    // The kind goes into the log line, the extension into the dump's file name.
    struct Row {
        Bytes data;
        std::string kind;
        std::string extension;
    };
    // Only the head of the data is searched for the tag: after 400 spaces it is still found, after
    // 600 it is not, and the data falls back to binary.
    const Row rows[] = {
        {bytes("<?xml version=\"1.0\"?><fcpxml version=\"1.11\"/>"), "FCPXML", "fcpxml"},
        {bytes(std::string(400, ' ') + "<fcpxml>"), "FCPXML", "fcpxml"},
        {bytes(std::string(600, ' ') + "<fcpxml>"), "binary", "bin"},
        // XML and a property list at once: XML wins.
        {bytes(xmlPlist), "FCPXML", "fcpxml"},
        {bytes(plainXmlPlist), "plist XML", "plist"},
        {ClipboardPayloadBuilder().payload(), "plist binary", "plist"},
        // A payload whose head carries a title's Motion document counts as XML.
        {ClipboardPayloadBuilder::plainTemplate(1).payload(), "FCPXML", "fcpxml"},
        {bytes("hello"), "binary", "bin"},
        {{}, "binary", "bin"},
    };
    for (const auto& row : rows) {
        const auto result = PasteboardInspection::classify(row.data);
        EXPECT_EQ(result.kind, row.kind) << std::string(row.data.begin(), row.data.end());
        EXPECT_EQ(result.extension, row.extension);
    }
    // Two digits a byte, with the leading zero kept. The prefix stops at 32 bytes, so 40 bytes of
    // ff give 64 digits.
    EXPECT_EQ(PasteboardInspection::hexPrefix(bytes("\x01\xab")), "01ab");
    EXPECT_EQ(PasteboardInspection::hexPrefix({}), "");
    EXPECT_EQ(PasteboardInspection::hexPrefix(Bytes(40, 0xff)), std::string(64, 'f'));
}

TEST(PasteboardInspection, DumpsEveryTypeOwnerOnlyLogsItAndCapturesTheFinalCutPayload)
{
    InspectionFixture fixture;
    auto model = fixture.make();
    model->setErrorMessage(std::nullopt);
    const Bytes payload = ClipboardPayloadBuilder::basicTemplate(2).payload();
    // Two items of three types each. The last type is declared without data, so it counts towards
    // "types: 6" but leaves five files, not six.
    fixture.pasteboard.content = {
        {{"public.xml", bytes("<?xml version=\"1.0\"?><fcpxml/>")},
         {"bplist", ClipboardPayloadBuilder().payload()},
         {"xml plist", bytes(plainXmlPlist)}},
        {{"public.utf8-plain-text", bytes("hello")}, {uti, payload}, {"declared/only", std::nullopt}},
    };
    fixture.pasteboard.changes = 7;
    model->inspectFinalCutClipboard();

    // A name is built from the item's index, the type's index within that item, the safe type name
    // and the extension of the classified kind. The space in "xml plist" becomes an underscore
    // here, while log lines keep the type name as given.
    EXPECT_EQ(fixture.dumpNames(),
              (std::vector<std::string>{"item-0-0-public.xml.fcpxml", "item-0-1-bplist.plist", "item-0-2-xml_plist.plist",
                                        "item-1-0-public.utf8-plain-text.bin", "item-1-1-com.apple.flexo.proFFPasteboardUTI.fcpxml"}));
    EXPECT_EQ(readFile(fixture.dumpFolder() / "item-1-1-com.apple.flexo.proFFPasteboardUTI.fcpxml"), payload);
    // Clipboard contents may be private, so both folders and each file must be closed to group and
    // others.
    EXPECT_EQ(modeOf(fixture.clipboardFolder()), 0700u);
    EXPECT_EQ(modeOf(fixture.dumpFolder()), 0700u);
    for (const auto& entry : fs::directory_iterator(fixture.dumpFolder())) EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();

    // The leading bracket is the end of the time stamp, which pins the match to the start of the
    // message.
    EXPECT_TRUE(logHas(*model, "] —— Диагностика clipboard Final Cut Pro ——"));
    EXPECT_TRUE(logHas(*model, "] changeCount: 7, items: 2, types: 6"));
    // The declaration takes 21 bytes and the element 9. At 30 bytes the data fits the 32-byte
    // prefix, so the log shows it whole in 60 digits.
    EXPECT_TRUE(logHas(
        *model, "] Clipboard item 0, public.xml: 30 байт, FCPXML, prefix 3c3f786d6c2076657273696f6e3d22312e30223f3e3c666370786d6c2f3e"));
    EXPECT_TRUE(logHas(*model, "] Clipboard item 0, bplist: "));
    EXPECT_TRUE(logHas(*model, " байт, plist binary, prefix 62706c6973743030"));
    EXPECT_TRUE(logHas(*model, "] Clipboard item 1, public.utf8-plain-text: 5 байт, binary, prefix 68656c6c6f"));
    EXPECT_TRUE(logHas(*model, "] Clipboard item 1, declared/only: тип объявлен, data недоступны"));
    EXPECT_TRUE(logHas(*model, "] Payload сохранён: " + fixture.dumpFolder().string()));
    EXPECT_EQ(model->lastClipboardDirectory(), fixture.dumpFolder());

    // The capture: a basic template, stored byte for byte and ready now and in a new model.
    EXPECT_TRUE(model->basicClipboardTemplateReady());
    EXPECT_EQ(model->clipboardReport(), "Образец «Базовый» считан: Custom 1, Basic Title 2");
    EXPECT_TRUE(logHas(*model, "Нативный образец «Базовый» сохранён: Custom 1, Basic Title 2; имена: Custom | Basic Title | Basic Title"));
    EXPECT_EQ(readFile(*fixture.applicationSupportFolder / "Velmora Subtitles" / "fcp-basic-layout-clipboard-template.plist"), payload);
    // This model never inspected anything, so its answer can only come from the template file
    // stored by the first one.
    EXPECT_TRUE(fixture.make()->basicClipboardTemplateReady());

    model->openClipboardDiagnostics();
    ASSERT_EQ(fixture.desktop.revealed.size(), 1u);
    EXPECT_EQ(fixture.desktop.revealed[0], fixture.dumpFolder());
}

// Each item's size is counted as Russian counts: 1 and 21 байт, 2 to 4 and 22
// to 24 байта, 5 to 20 and 112 байт.
TEST(PasteboardInspection, ItemSizesTakeTheirRussianForms)
{
    // 12 and 112 end in 2 as 22 does, but take "байт": the last two digits are looked at before
    // the last one.
    const std::vector<std::pair<std::size_t, std::string>> sizes = {{1, "1 байт"},   {2, "2 байта"},  {4, "4 байта"},   {5, "5 байт"},
                                                                    {12, "12 байт"}, {21, "21 байт"}, {22, "22 байта"}, {112, "112 байт"}};
    InspectionFixture fixture;
    auto model = fixture.make();
    // One item carries the sizes as separate types, so a single inspection logs them together.
    fixture.pasteboard.content.emplace_back();
    for (const auto& [size, count] : sizes) {
        fixture.pasteboard.content.front().push_back({"size/" + std::to_string(size), Bytes(size, 'x')});
    }
    model->inspectFinalCutClipboard();
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        // The comma after the count matters: "байт" is also the start of "байта", and without it a
        // wrong form would still match.
        EXPECT_TRUE(
            logHas(*model, "] Clipboard item 0, size/" + std::to_string(sizes[index].first) + ": " + sizes[index].second + ", binary"))
            << sizes[index].second;
    }
}

TEST(PasteboardInspection, AnEmptyClipboardStillLeavesAnEmptyDumpAndSaysSo)
{
    InspectionFixture fixture;
    auto model = fixture.make();
    // Before the first inspection there is no dump folder to show, so the call must reveal
    // nothing.
    model->openClipboardDiagnostics();
    EXPECT_TRUE(fixture.desktop.revealed.empty());
    model->inspectFinalCutClipboard();
    EXPECT_TRUE(fixture.dumpNames().empty());
    EXPECT_TRUE(logHas(*model, "changeCount: 0, items: 0, types: 0"));
    EXPECT_EQ(model->clipboardReport(), "Буфер пуст или данные недоступны");

    // Text only: one dump, the report left as it was; the same second reuses the folder.
    fixture.pasteboard.setPlainText("hello");
    model->inspectFinalCutClipboard();
    EXPECT_EQ(fixture.dumpNames(), std::vector<std::string>{"item-0-0-text_plain.bin"});
    EXPECT_EQ(model->clipboardReport(), "Буфер пуст или данные недоступны");
}

// What one payload should lead to. A null file means that nothing may be stored; the report is
// then still set, but capacity stays 0 and the three flags false.
struct CaptureCase {
    const char* name;
    Bytes payload;
    // The user template file written, if any.
    const char* file;
    std::string report;
    int capacity;
    bool basic, focus, karaoke;
};

TEST(PasteboardInspection, CapturesEachPayloadAsTheFirstStyleItServes)
{
    // One title that is Custom and no Basic Title beside it: it is counted in the report but fits
    // no style.
    ClipboardPayloadBuilder onlyCustom;
    onlyCustom.gap({onlyCustom.title("Custom", {ClipboardPayloadBuilder::titleDocument("Custom")})});
    // Adds a Focus effect path to a karaoke template, so that the payload bears marks of both
    // styles. Karaoke has to win, and the focus flag must stay false.
    auto karaokeWithFocus = ClipboardPayloadBuilder::karaokeTemplate(2);
    karaokeWithFocus.text("/Library/Effects/Focus.moef");
    // Capacity belongs to the plain style alone: four Basic Titles give 4, while the styled
    // templates leave it at 0 and set their own flag.
    const CaptureCase cases[] = {
        {"no basic title", onlyCustom.payload(), nullptr, "В буфере найдено титров: 1, но Basic Title и Custom не распознаны", 0, false,
         false, false},
        {"plain", ClipboardPayloadBuilder::plainTemplate(4).payload(), "fcp-clipboard-template.plist",
         "Обычный образец считан: Basic Title 4; Custom не найден", 4, false, false, false},
        {"karaoke, focus too", karaokeWithFocus.payload(), "fcp-karaoke-gradient-clipboard-template.plist",
         "Karaoke Gradient считан: Custom 1, подложек 2, титров 2", 0, false, false, true},
        {"focus", focusTemplate(3), "fcp-focus-blur-clipboard-template.plist", "Образец Focus Blur считан: Custom 1, титров 3", 0, false,
         true, false},
        {"basic", ClipboardPayloadBuilder::basicTemplate(1).payload(), "fcp-basic-layout-clipboard-template.plist",
         "Образец «Базовый» считан: Custom 1, Basic Title 1", 0, true, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, since a template stored by one row would otherwise be found
        // by the next.
        InspectionFixture fixture;
        auto model = fixture.make();
        fixture.pasteboard.setData(uti, row.payload);
        model->inspectFinalCutClipboard();
        EXPECT_EQ(model->clipboardReport(), row.report);
        const auto templates = *fixture.applicationSupportFolder / "Velmora Subtitles";
        std::vector<std::string> stored;
        // The templates folder is missing when nothing was stored, and iterating a missing folder
        // throws.
        if (fs::exists(templates)) {
            for (const auto& entry : fs::directory_iterator(templates)) stored.push_back(entry.path().filename().string());
        }
        // Compares the whole listing, so a payload also stored under a second style would fail.
        EXPECT_EQ(stored, row.file ? std::vector<std::string>{row.file} : std::vector<std::string>{});
        if (row.file) {
            EXPECT_EQ(readFile(templates / row.file), row.payload);
        }
        // Made after the inspection, so it loads its state from the stored file. Both models must
        // agree, or a template would appear or vanish on restart.
        const auto fresh = fixture.make();
        for (const auto* state : {model.get(), fresh.get()}) {
            EXPECT_EQ(state->nativeClipboardCapacity(), row.capacity);
            EXPECT_EQ(state->basicClipboardTemplateReady(), row.basic);
            EXPECT_EQ(state->focusClipboardTemplateReady(), row.focus);
            EXPECT_EQ(state->karaokeClipboardTemplateReady(), row.karaoke);
        }
    }
}

// Outside input under the Final Cut type (the fuzzer's seed shapes among it):
// nothing stored, one line saying why, the rest of the clipboard still dumped.
TEST(PasteboardInspection, HostilePayloadsAreDumpedButNeverStored)
{
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    auto truncated = ClipboardPayloadBuilder::basicTemplate(2).payload();
    // A binary property list ends in a 32-byte trailer that locates its object table, so cutting 9
    // bytes leaves a valid head with a broken end.
    truncated.resize(truncated.size() - 9);
    const std::size_t hundredMegabytes = 100u * 1024u * 1024u;
    Bytes oversized(hundredMegabytes, 'b');
    // The header makes the data look like a binary property list, so size has to be the ground for
    // refusal. Exactly eight characters are copied, without the terminating zero.
    std::copy_n("bplist00", 8, oversized.begin());
    const auto smallInner = Shapes::innerLayerSharingText("x", 1);
    const std::string failed = "ОШИБКА сохранения clipboard-шаблона: ";
    // The log is searched for part of a line, so a row ending in plain "invalid" accepts any
    // reason that begins with that word. The last row names both numbers: 104,857,600 bytes and
    // the codec's own limit, which must be lower.
    const std::pair<Bytes, std::string> rows[] = {
        {bytes("not a property list"), failed + "invalidOuterArchive"},
        {truncated, failed + "invalidOuterArchive"},
        {{}, failed + "invalidOuterArchive"},
        {Shapes::outerLayer(smallInner, {Shapes::repeatedReference(5, 5000), Shapes::data(16 * 1024)}), failed + "invalid"},
        {Shapes::outerLayer(Shapes::innerLayerSharingText(std::string(16 * 1024, 'F'), 5000)), failed + "invalid"},
        {Shapes::outerLayer(smallInner, Shapes::doublingObjects(4, 40)), failed + "invalid"},
        {Shapes::outerLayer(Shapes::innerLayer({0x04}, Shapes::doublingObjects(4, 40))), failed + "invalid"},
        {oversized, failed + "payload of " + std::to_string(hundredMegabytes) + " bytes is over the codec's limit of " +
                        std::to_string(platform::PropertyListLimits{}.maxBytes) + " bytes; not analysed"},
    };
    for (const auto& [payload, line] : rows) {
        SCOPED_TRACE(line);
        InspectionFixture fixture;
        auto model = fixture.make();
        // Taken before the inspection, because a failed capture must leave the report as it was.
        const auto report = model->clipboardReport();
        // The text comes after the bad payload in the same item, so its log line and file show
        // that the loop carried on.
        fixture.pasteboard.content = {{{uti, payload}, {"public.utf8-plain-text", bytes("after")}}};
        model->inspectFinalCutClipboard();
        EXPECT_TRUE(logHas(*model, line));
        EXPECT_EQ(model->clipboardReport(), report);
        EXPECT_FALSE(fs::exists(*fixture.applicationSupportFolder / "Velmora Subtitles"));
        // Two files even for the row with empty data: empty data is still dumped, unlike a type
        // declared without data.
        EXPECT_EQ(fixture.dumpNames().size(), 2u);
        EXPECT_TRUE(logHas(*model, "Clipboard item 0, public.utf8-plain-text: 5 байт"));
    }
}

TEST(PasteboardInspection, ManyTypesAndPathLikeNamesStayInsideTheDumpFolder)
{
    InspectionFixture fixture;
    auto model = fixture.make();
    PasteboardItem item;
    // The plain types take indices 0 to 299, so the four path-like names below get 300 to 303.
    for (int i = 0; i < 300; ++i) item.push_back({"type." + std::to_string(i), bytes("x")});
    item.push_back({"../../escape", bytes("e")});
    item.push_back({"..", bytes("d")});
    item.push_back({"/etc/passwd", bytes("p")});
    // 5000 slashes become underscores and are cut to 200, so the file can still be created.
    item.push_back({std::string(5000, '/'), bytes("long")});
    fixture.pasteboard.content = {item};
    model->inspectFinalCutClipboard();
    const auto names = fixture.dumpNames();
    // The indices in the names keep files apart, so no type overwrites another and 300 + 4 files
    // remain.
    EXPECT_EQ(names.size(), 304u);
    EXPECT_NE(std::find(names.begin(), names.end(), "item-0-300-.._.._escape.bin"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "item-0-302-_etc_passwd.bin"), names.end());
    // Nothing next to the dump folder but the session log's folder contents.
    std::vector<std::string> around;
    for (const auto& entry : fs::directory_iterator(fixture.clipboardFolder())) around.push_back(entry.path().filename().string());
    EXPECT_EQ(around, std::vector<std::string>{fixture.dumpFolder().filename().string()});
    EXPECT_TRUE(logHas(*model, "types: 304"));
}

TEST(PasteboardInspection, ADumpFolderThatIsNotAPrivateFolderStopsTheInspection)
{
    // Ways to deny the inspection its folder: a link or a plain file where the dump folder
    // belongs, a link in place of the Clipboard folder, a log folder that cannot be written, and
    // no log file to place the dump beside.
    enum class Plant { linkToFolder, file, linkedClipboardFolder, readOnlyLogs, noLogFile };
    for (const auto plant : {Plant::linkToFolder, Plant::file, Plant::linkedClipboardFolder, Plant::readOnlyLogs, Plant::noLogFile}) {
        SCOPED_TRACE(static_cast<int>(plant));
        if (plant == Plant::readOnlyLogs && ::geteuid() == 0) continue; // root writes anyway
        InspectionFixture fixture;
        // Cleared before make(), which hands the path to the model. The branches below do not
        // touch the clipboard folder in this case.
        if (plant == Plant::noLogFile) fixture.logFile = std::nullopt;
        auto model = fixture.make();
        const auto elsewhere = fixture.folder / "elsewhere";
        fs::create_directories(elsewhere);
        if (plant == Plant::linkToFolder) {
            // Making the parent with the code's own helper gets the inspection past that step, so
            // the refusal comes from the dump folder itself.
            PasteboardInspection::makePrivateFolder(fixture.clipboardFolder());
            fs::create_directory_symlink(elsewhere, fixture.dumpFolder());
        } else if (plant == Plant::file) {
            PasteboardInspection::makePrivateFolder(fixture.clipboardFolder());
            writeFile(fixture.dumpFolder(), bytes("file"));
        } else if (plant == Plant::linkedClipboardFolder) {
            fs::create_directory_symlink(elsewhere, fixture.clipboardFolder());
        } else if (plant == Plant::readOnlyLogs) {
            fs::permissions(fixture.logFile->parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        fixture.pasteboard.setPlainText("secret");
        model->inspectFinalCutClipboard();
        EXPECT_TRUE(logHas(*model, "ОШИБКА создания папки диагностики clipboard: "));
        EXPECT_TRUE(model->errorMessage().has_value());
        // The heading is logged only once the folder is ready, so its absence shows that the
        // inspection stopped before reading out any item.
        EXPECT_FALSE(logHas(*model, "Диагностика clipboard Final Cut Pro"));
        EXPECT_EQ(model->lastClipboardDirectory(), std::nullopt);
        // The link target must stay empty: clipboard data written through a link would land in a
        // folder of someone else's choosing.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        // Gives write permission back so that the folder's contents can be deleted afterwards. The
        // checks above are EXPECT, not ASSERT, so a failed one does not skip this.
        if (plant == Plant::readOnlyLogs) fs::permissions(fixture.logFile->parent_path(), fs::perms::owner_all);
    }
}

TEST(PasteboardInspection, AnExistingOpenClipboardFolderIsMadePrivate)
{
    InspectionFixture fixture;
    auto model = fixture.make();
    fs::create_directories(fixture.clipboardFolder());
    // Opened to 0777 beforehand: creating a folder that already exists changes no mode, so the
    // inspection has to set it explicitly.
    fs::permissions(fixture.clipboardFolder(), fs::perms::all);
    model->inspectFinalCutClipboard();
    EXPECT_EQ(modeOf(fixture.clipboardFolder()), 0700u);
}

TEST(PasteboardInspection, WithoutADataFolderTheCaptureFailsAndTheInspectionGoesOn)
{
    InspectionFixture fixture;
    // Leaves the templates without a place on disk, while dumps still go beside the log file.
    fixture.applicationSupportFolder = std::nullopt;
    auto model = fixture.make();
    fixture.pasteboard.setData(uti, ClipboardPayloadBuilder::basicTemplate(1).payload());
    model->inspectFinalCutClipboard();
    EXPECT_TRUE(logHas(*model, "ОШИБКА сохранения clipboard-шаблона: "));
    // A template that could not be stored must not count as ready, even in the model that has just
    // read it.
    EXPECT_FALSE(model->basicClipboardTemplateReady());
    EXPECT_TRUE(logHas(*model, "Clipboard item 0, com.apple.flexo.proFFPasteboardUTI: "));
    EXPECT_TRUE(logHas(*model, "Payload сохранён: "));
}

} // namespace
} // namespace velmora::app::projecttest
