/*
 * Checks the Qt clipboard in both directions on an offscreen platform: bytes written under the
 * Final Cut type must come back unchanged, first when written directly and then when a project
 * model copies its titles. The second test builds a small resources folder with a clipboard
 * template, gives the model one draft and an output location, and compares the clipboard with what
 * the archive code makes of the same template and draft. guiApplication() has to run before a
 * QtPasteboard is made.
 */
#include "VelmoraSubtitlesApp/SystemPasteboard/QtPasteboard.hpp"

#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/PasteboardTemplates.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "tests/Support/ClipboardPayloadBuilder.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <fstream>

namespace velmora::app {

// The bundle the copy needs, offered as a written one would be.
struct ProjectViewModelTestAccess {
    static void setOutput(ProjectViewModel& model, std::filesystem::path url) { model.putOutputURL(std::move(url)); }
};

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string uti(PasteboardTemplates::pasteboardType);

// The offscreen platform's clipboard lives in this process, so the test
// needs no display.
QGuiApplication& guiApplication()
{
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // have to be static like the application itself.
    static int argc = 1;
    static char name[] = "velmora_app_system_pasteboard_tests";
    static char* argv[] = {name, nullptr};
    // Has to come before the application is built, since Qt picks its platform plugin in that
    // constructor. The application is static, so later calls return the same one; Qt allows one at
    // a time in a process.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
    return application;
}

class NoDesktop final : public DesktopServices {
public:
    bool openURL(const QUrl&) override { return false; }
};

class NoFonts final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string&, double) const override { return false; }
};

TEST(QtPasteboard, ReadsBackTheBytesWrittenUnderTheFinalCutType)
{
    guiApplication();
    QtPasteboard pasteboard;
    const auto before = pasteboard.changeCount();
    const Bytes payload = testsupport::ClipboardPayloadBuilder::plainTemplate(2).payload();
    pasteboard.setData(uti, payload);
    const auto items = pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].size(), 1u);
    EXPECT_EQ(items[0][0].type, uti);
    EXPECT_EQ(items[0][0].data, payload);
    // The count only has to grow; by how much is left open.
    EXPECT_GT(pasteboard.changeCount(), before);

    pasteboard.setPlainText("hello");
    bool found = false;
    const auto text = pasteboard.items();
    ASSERT_EQ(text.size(), 1u);
    for (const auto& entry : text[0]) {
        // Text may be offered under further types as well, so the plain one is searched for.
        if (entry.type == "text/plain") found = entry.data == Bytes{'h', 'e', 'l', 'l', 'o'};
    }
    EXPECT_TRUE(found);
}

// The model's copy through the real clipboard: what Final Cut Pro would read
// is exactly the codec's payload.
TEST(QtPasteboard, HoldsTheModelsCopyByteForByte)
{
    guiApplication();
    testsupport::TemporaryFolder folder;
    const Bytes plainTemplate = testsupport::ClipboardPayloadBuilder::plainTemplate(2).payload();
    std::filesystem::create_directories(folder / "resources" / "ClipboardTemplates");
    // The unnamed stream is destroyed at the end of the statement, so the template is written out
    // and closed before the model can read it.
    std::ofstream(folder / "resources" / "ClipboardTemplates" / "plain.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(plainTemplate.data()), static_cast<std::streamsize>(plainTemplate.size()));

    // The clipboard, desktop, fonts and clock are declared before the model that uses them, so
    // they are destroyed after it.
    QtPasteboard pasteboard;
    NoDesktop desktop;
    NoFonts fonts;
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    const Localizer localizer(std::make_shared<const StringTable>(), SettingsStore::inMemory());
    ProjectViewModel model(ProjectViewModelServices{
        .settings = SettingsStore::inMemory(),
        .localizer = localizer,
        .clock = clock,
        .preview = std::make_unique<NullTimelinePreviewController>(),
        .pasteboard = pasteboard,
        .desktop = desktop,
        .fonts = fonts,
        .sessionLogFile = std::nullopt,
        .settingsWriteDelay = std::chrono::milliseconds(0),
        .applicationSupportFolder = std::nullopt,
        .resourcesFolder = folder / "resources",
    });
    SubtitleDraft draft;
    draft.id = platform::UUID::random();
    draft.text = "Привет";
    draft.start = 1;
    draft.end = 2;
    model.setSubtitleDrafts({draft});
    ProjectViewModelTestAccess::setOutput(model, folder / "out.fcpxmld");
    model.copyTitlesForFinalCut();
    ASSERT_TRUE(model.titlesCopied()) << model.errorMessage().value_or("");

    const auto items = pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].size(), 1u);
    EXPECT_EQ(items[0][0].type, uti);
    EXPECT_EQ(items[0][0].data, FinalCutClipboardArchive::replacingTitles(plainTemplate, {draft}));
}

} // namespace
} // namespace velmora::app
