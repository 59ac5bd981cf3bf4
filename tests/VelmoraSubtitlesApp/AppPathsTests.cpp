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
            ScopedEnvironment variable(c.variable, c.root);
            EXPECT_EQ(c.folder(), c.fromVariable);
        }
        for (const auto& ignored :
             {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/dir")}) {
            ScopedEnvironment variable(c.variable, ignored);
            EXPECT_EQ(c.folder(), c.fromHome);
        }
        ScopedEnvironment variable(c.variable, std::nullopt);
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
        EXPECT_EQ(AppPaths::resourcesFolder(), std::nullopt);
    }
    ScopedEnvironment variable("VELMORA_RESOURCES_DIR", std::nullopt);
    const auto resources = AppPaths::resourcesFolder();
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(*resources / "strings" / "en.json"));
}

class TemporaryFolderTest : public testing::Test {
protected:
    testsupport::TemporaryFolder base_;
    ScopedEnvironment tmpdir_{"TMPDIR", base_.path().string()};
    std::filesystem::path expected_ = base_ / ("velmora-subtitles-" + std::to_string(::getuid()));
};

TEST_F(TemporaryFolderTest, IsCreatedPrivateAndReused)
{
    EXPECT_EQ(AppPaths::temporaryFolder(), expected_);
    struct stat status {};
    ASSERT_EQ(::lstat(expected_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::ofstream(expected_ / "kept") << "x";
    EXPECT_EQ(AppPaths::temporaryFolder(), expected_);
    EXPECT_TRUE(std::filesystem::exists(expected_ / "kept"));
}

TEST_F(TemporaryFolderTest, RefusesWhatSomeoneElseCouldHavePlanted)
{
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    const auto target = base_ / "elsewhere";
    const std::vector<Case> cases = {
        {"a symbolic link to a folder",
         [&] {
             std::filesystem::create_directory(target);
             ::chmod(target.c_str(), 0700);
             std::filesystem::create_directory_symlink(target, expected_);
         }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(base_ / "nothing", expected_); }},
        {"a folder others may enter",
         [&] {
             std::filesystem::create_directory(expected_);
             ::chmod(expected_.c_str(), 0755);
         }},
        {"a file", [&] { std::ofstream(expected_) << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(expected_);
        std::filesystem::remove_all(target);
        c.plant();
        EXPECT_THROW((void)AppPaths::temporaryFolder(), std::filesystem::filesystem_error);
        EXPECT_FALSE(std::filesystem::exists(base_ / "nothing")); // a link is never followed to create
    }
}

} // namespace
} // namespace velmora::app
