/*
 * Tests QtDesktopServices with its outside effects replaced by hooks, so no file manager, folder
 * or program is really opened. The fixture records what each hook receives and returns answers the
 * test has set, which lets one test walk the fallback from file manager to folder. The font
 * manager tests write desktop entries into temporary folders and check which entry is found and
 * what command comes out of it.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/QtDesktopServices.hpp"

#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace velmora::app;

namespace {

struct DesktopFixture {
    testsupport::TemporaryFolder folder;
    bool fileManagerAnswers = true;
    bool folderOpens = true;
    std::vector<QStringList> shownItems;
    std::vector<QUrl> opened;
    std::vector<QtDesktopServices::Command> started;

    // The hooks capture this fixture, so the returned object must not outlive it. Several may be
    // made from one fixture, and they share its records.
    [[nodiscard]] QtDesktopServices desktop(std::vector<std::filesystem::path> applicationFolders = {})
    {
        return QtDesktopServices({
            .showItems =
                [this](const QStringList& uris, const std::function<void(bool)>& answered) {
                    shownItems.push_back(uris);
                    // Answers inside the call, so the whole reveal has finished when revealFile
                    // returns and no event loop is needed.
                    answered(fileManagerAnswers);
                },
            .openURL =
                [this](const QUrl& url) {
                    opened.push_back(url);
                    return folderOpens;
                },
            .applicationFolders = std::move(applicationFolders),
            .start =
                [this](const QtDesktopServices::Command& command) {
                    started.push_back(command);
                    return true;
                },
        });
    }
};

// The file manager selects the file; without one answering, its folder opens;
// when neither happens the caller hears so.
TEST(QtDesktopServicesTest, RevealsAFileThroughTheFileManagerElseOpensItsFolder)
{
    struct Case {
        const char* name;
        bool fileManagerAnswers;
        bool folderOpens;
        bool openedFolder;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"the file manager shows it", true, true, false, true},
        {"no file manager: the folder", false, true, true, true},
        {"nothing could show it", false, false, true, false},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        f.fileManagerAnswers = c.fileManagerAnswers;
        f.folderOpens = c.folderOpens;
        auto desktop = f.desktop();
        // Starts empty so that a callback that never ran differs from one that reported false, as
        // the last row expects.
        std::optional<bool> answer;
        desktop.revealFile("/home/user/Logs/session log.txt", [&answer](bool shown) { answer = shown; });
        ASSERT_EQ(f.shownItems.size(), 1U) << c.name;
        // The file manager is given an encoded URI, so the space in the name arrives as %20.
        EXPECT_EQ(f.shownItems.front(), QStringList{"file:///home/user/Logs/session%20log.txt"}) << c.name;
        // The fallback opens the folder holding the file, not the file: /home/user/Logs for
        // session log.txt.
        EXPECT_EQ(f.opened, c.openedFolder ? std::vector<QUrl>{QUrl::fromLocalFile("/home/user/Logs")} : std::vector<QUrl>{}) << c.name;
        EXPECT_EQ(answer, std::optional<bool>(c.shown)) << c.name;
    }
}

// A name that is not UTF-8 reaches the file manager, and the folder opened
// in its stead, as its own bytes: U+FFFD in their place would name nothing.
TEST(QtDesktopServicesTest, RevealsANameThatIsNotUTF8AsItsBytes)
{
    DesktopFixture f;
    f.fileManagerAnswers = false;
    auto desktop = f.desktop();
    // \xE9 and \xFF are not valid UTF-8 here, while \xE2\x80\x94 is a valid dash. All must come
    // out as the same bytes, percent-encoded: %E9, %FF and %E2%80%94.
    desktop.revealFile("/home/user/caf\xE9/Interview \xFF \xE2\x80\x94 Velmora.fcpxmld", [](bool) {});
    ASSERT_EQ(f.shownItems.size(), 1U);
    EXPECT_EQ(f.shownItems.front(), QStringList{"file:///home/user/caf%E9/Interview%20%FF%20%E2%80%94%20Velmora.fcpxmld"});
    ASSERT_EQ(f.opened.size(), 1U);
    // Compares the encoded form, where the single byte shows as %E9.
    EXPECT_EQ(f.opened.front().toEncoded(), "file:///home/user/caf%E9");
}

// "Открыть Шрифты" is offered where a font manager's desktop entry exists, and
// starts that entry's command without its field codes.
TEST(QtDesktopServicesTest, FindsAndStartsAnInstalledFontManager)
{
    DesktopFixture f;
    const auto system = f.folder / "usr-share-applications";
    const auto user = f.folder / "local-share-applications";
    std::filesystem::create_directories(system);
    std::filesystem::create_directories(user);
    // An entry that is no font manager, so finding just any desktop file in the folders is not
    // enough.
    std::ofstream(system / "org.gnome.Nautilus.desktop") << "[Desktop Entry]\nExec=nautilus --new-window %U\n";

    auto without = f.desktop({user, system});
    EXPECT_FALSE(without.hasFontManager());
    EXPECT_FALSE(without.openFontManager());
    // With nothing found, the start hook must not be reached at all.
    EXPECT_TRUE(f.started.empty());

    std::ofstream(system / "org.kde.kfontview.desktop") << "[Desktop Entry]\nName=KFontView\nExec=kfontview %u\n";
    // Written after kfontview yet expected to win, so the order of creation does not decide. Its
    // second section has an Exec of its own, which must not replace the one under [Desktop Entry].
    std::ofstream(system / "org.gnome.font-viewer.desktop")
        << "[Desktop Entry]\nName=Fonts\nExec=gnome-font-viewer %u\n\n[Desktop Action Other]\nExec=other\n";
    auto with = f.desktop({user, system});
    EXPECT_EQ(QtDesktopServices::findFontManager({user, system}), system / "org.gnome.font-viewer.desktop");
    EXPECT_TRUE(with.hasFontManager());
    EXPECT_TRUE(with.openFontManager());
    ASSERT_EQ(f.started.size(), 1U);
    EXPECT_EQ(f.started.front().program, "gnome-font-viewer");
    // The %u is a placeholder for a URL; passed on as it stands, it would reach the program as a
    // literal argument.
    EXPECT_TRUE(f.started.front().arguments.isEmpty());

    // The quotes keep the path with its space as one program name. Of the rest, --quiet is a real
    // argument and stays, while the field code %F is dropped.
    std::ofstream(user / "font-manager.desktop") << "[Desktop Entry]\nExec=\"/opt/font manager/bin/font-manager\" --quiet %F\n";
    const auto command = QtDesktopServices::execCommand(user / "font-manager.desktop");
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, "/opt/font manager/bin/font-manager");
    EXPECT_EQ(command->arguments, QStringList{"--quiet"});
}

} // namespace
