/*
 * Checks where the application puts its files. The lookup tests set environment variables and
 * compare the folder that results, down to no folder at all when nothing usable is set. The
 * temporary folder tests point TMPDIR at an empty base, plant something under the expected name
 * and look at the outcome with lstat, which reports a link itself and not its target. They
 * separate two answers to a planted name: temporaryFolder moves to another private folder beside
 * it, while privateFolder, given a fixed path, throws.
 */
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include "AppTestSupport.hpp"

#include "tests/Support/TemporaryFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using apptest::ScopedEnvironment;
using Path = std::optional<std::filesystem::path>;

TEST(AppPathsTest, FoldersFollowTheirVariablesThenHome)
{
    struct Case {
        std::string name;
        std::function<Path()> folder;
        std::string variable;
        std::string root;
        Path fromVariable;
        Path fromHome;
    };
    // Application support is the base folder itself; the other entries add a "Velmora Subtitles"
    // folder beneath theirs.
    const std::vector<Case> cases = {
        {"application support", AppPaths::applicationSupportFolder, "XDG_DATA_HOME", "/x/data", "/x/data", "/home/u/.local/share"},
        {"logs", AppPaths::logsFolder, "XDG_STATE_HOME", "/x/state", "/x/state/Velmora Subtitles",
         "/home/u/.local/state/Velmora Subtitles"},
        {"session log", AppPaths::sessionLogFile, "XDG_STATE_HOME", "/x/state", "/x/state/Velmora Subtitles/session.log",
         "/home/u/.local/state/Velmora Subtitles/session.log"},
        {"cache", AppPaths::cacheFolder, "XDG_CACHE_HOME", "/x/cache", "/x/cache/Velmora Subtitles", "/home/u/.cache/Velmora Subtitles"},
        {"settings", AppPaths::settingsFile, "XDG_CONFIG_HOME", "/x/config", "/x/config/Velmora Subtitles/settings.json",
         "/home/u/.config/Velmora Subtitles/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment home("HOME", "/home/u");
        {
            // HOME is set as well, so this also shows that the variable wins over it.
            ScopedEnvironment variable(c.variable, c.root);
            EXPECT_EQ(c.folder(), c.fromVariable);
        }
        // Unset, empty and relative values all count as not given. With XDG_CACHE_HOME at
        // "relative/dir", the cache is still /home/u/.cache/Velmora Subtitles.
        for (const auto& ignored :
             {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/dir")}) {
            ScopedEnvironment variable(c.variable, ignored);
            EXPECT_EQ(c.folder(), c.fromHome);
        }
        ScopedEnvironment variable(c.variable, std::nullopt);
        // With neither the variable nor HOME the answer is nullopt, not a path made up from the
        // current directory.
        ScopedEnvironment noHome("HOME", std::nullopt);
        EXPECT_EQ(c.folder(), std::nullopt);
    }
}

TEST(AppPathsTest, ResourcesFollowTheirVariableElseTheSourceTree)
{
    testsupport::TemporaryFolder folder;
    {
        ScopedEnvironment variable("VELMORA_RESOURCES_DIR", folder.path().string());
        EXPECT_EQ(AppPaths::resourcesFolder(), folder.path());
    }
    {
        ScopedEnvironment variable("VELMORA_RESOURCES_DIR", (folder / "missing").string());
        // A variable naming a missing folder gives nothing; it does not fall back to the source
        // tree, which serves only when the variable is unset.
        EXPECT_EQ(AppPaths::resourcesFolder(), std::nullopt);
    }
    ScopedEnvironment variable("VELMORA_RESOURCES_DIR", std::nullopt);
    const auto resources = AppPaths::resourcesFolder();
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(*resources / "strings" / "en.json"));
}

class TemporaryFolderTest : public testing::Test {
protected:
    // Has to stay the first member: the two below are initialized from it, in order of
    // declaration.
    testsupport::TemporaryFolder base_;
    ScopedEnvironment tmpdir_{"TMPDIR", base_.path().string()};
    // The user's id is part of the name, so user 1000 gets velmora-subtitles-1000 and users
    // sharing one TMPDIR do not collide.
    std::filesystem::path expected_ = base_ / ("velmora-subtitles-" + std::to_string(::getuid()));

    // Empties the base folder, runs `plant` and returns what it left at `name`.
    struct stat plantAfresh(const std::function<void()>& plant, const std::filesystem::path& name)
    {
        // This also clears private folders that an earlier case caused to be made beside the name.
        // For a symbolic link, remove_all deletes the link and leaves its target.
        for (const auto& entry : std::filesystem::directory_iterator(base_.path())) std::filesystem::remove_all(entry.path());
        plant();
        struct stat planted {};
        // An ASSERT cannot be used here because it returns without a value, and this function has
        // to return one.
        EXPECT_EQ(::lstat(name.c_str(), &planted), 0) << name;
        return planted;
    }
};

TEST_F(TemporaryFolderTest, IsCreatedPrivateAndReused)
{
    EXPECT_EQ(AppPaths::temporaryFolder(), expected_);
    struct stat status {};
    ASSERT_EQ(::lstat(expected_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The file tells reuse from a folder deleted and made again under the same name.
    std::ofstream(expected_ / "kept") << "x";
    EXPECT_EQ(AppPaths::temporaryFolder(), expected_);
    EXPECT_TRUE(std::filesystem::exists(expected_ / "kept"));
}

// Whatever holds the name and is not this user's private folder (another
// user may plant it in /tmp) is left as it is and never entered: a private
// folder beside it, under a name no one can guess, serves instead, and a later
// launch finds the same one (its socket, a crashed instance's drop copies).
TEST_F(TemporaryFolderTest, APlantedNameIsLeftAloneForAPrivateFolderBesideIt)
{
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    const auto target = base_ / "elsewhere";
    const auto prefix = expected_.filename().string() + "-";
    // Owned by this user, so only its mode disqualifies it. The chmod sets that mode whatever the
    // umask took away at creation.
    const auto folderOthersMayEnter = [&] {
        std::filesystem::create_directory(expected_);
        ::chmod(expected_.c_str(), 0755);
    };
    std::vector<Case> cases = {
        {"a symbolic link to a private folder",
         [&] {
             // The target is this user's and has mode 0700, so a check that followed the link
             // would wrongly accept it.
             std::filesystem::create_directory(target);
             ::chmod(target.c_str(), 0700);
             std::filesystem::create_directory_symlink(target, expected_);
         }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(base_ / "nothing", expected_); }},
        {"a folder others may enter", folderOthersMayEnter},
        {"a file", [&] { std::ofstream(expected_) << "x"; }},
        {"a link beside it under a name like the private folder's",
         [&] {
             // The expected name has to be unusable first; only then is a folder beside it looked
             // for, and the link below waits there under a matching prefix.
             folderOthersMayEnter();
             std::filesystem::create_directory(target);
             ::chmod(target.c_str(), 0700);
             std::filesystem::create_directory_symlink(target, base_ / (prefix + "AAAAAA"));
         }},
    };
    if (::geteuid() == 0) { // only the superuser can give a folder away
        const auto anotherUsers = [](const std::filesystem::path& folder) {
            // The folder has the right type and mode, which leaves its owner as the only thing
            // that gives it away.
            std::filesystem::create_directory(folder);
            ::chmod(folder.c_str(), 0700);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        };
        cases.push_back({"another user's private folder", [&] { anotherUsers(expected_); }});
        cases.push_back({"another user's folder beside it", [&] {
                             folderOthersMayEnter();
                             anotherUsers(base_ / (prefix + "AAAAAA"));
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const struct stat planted = plantAfresh(c.plant, expected_);

        std::filesystem::path folder;
        // A planted name must not stop the launch; it only changes which folder is used.
        ASSERT_NO_THROW(folder = AppPaths::temporaryFolder());
        EXPECT_EQ(folder.parent_path(), base_.path());
        EXPECT_TRUE(folder.filename().string().starts_with(prefix)) << folder;
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // Matters for the case of another user's folder beside the name, which passes the type and
        // mode checks above.
        EXPECT_EQ(status.st_uid, ::getuid());
        EXPECT_EQ(AppPaths::temporaryFolder(), folder); // a later launch meets it

        struct stat after {};
        ASSERT_EQ(::lstat(expected_.c_str(), &after), 0);
        // An equal inode and mode show that the planted entry was neither replaced nor given new
        // permissions.
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_FALSE(std::filesystem::exists(base_ / "nothing")); // a link is never followed to create
        // An empty target shows that nothing was written through the link. Cases that make no
        // target pass by the first half.
        EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::is_empty(target));
    }
}

// A running instance keeps the folder it found at its start; a cleaner of old
// files may remove it meanwhile and another user take the name. Each use makes
// it again, private, or refuses what holds the name now, never entering it.
TEST_F(TemporaryFolderTest, AFolderFoundEarlierIsCheckedAgainAtEachUse)
{
    const auto folder = AppPaths::temporaryFolder();
    std::filesystem::remove_all(folder);
    // The folder comes back under exactly the path asked for, since the running instance goes on
    // using that path.
    EXPECT_EQ(AppPaths::privateFolder(folder), folder);
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto target = base_ / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link to a private folder",
         [&] {
             std::filesystem::create_directory(target);
             ::chmod(target.c_str(), 0700);
             std::filesystem::create_directory_symlink(target, folder);
         }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(target, folder); }},
        {"a folder others may enter",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }},
        {"a file", [&] { std::ofstream(folder) << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the base also removes the target made by the first case, so the second case's
        // link to it does dangle.
        const struct stat planted = plantAfresh(c.plant, folder);
        // Unlike temporaryFolder, this call has no other name to turn to, so it has to fail.
        EXPECT_THROW((void)AppPaths::privateFolder(folder), std::filesystem::filesystem_error);
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        // For the dangling link, a target that exists now would mean the link was followed to
        // create a folder.
        EXPECT_TRUE(!std::filesystem::exists(target) || std::filesystem::is_empty(target));
    }
}

} // namespace
} // namespace velmora::app
