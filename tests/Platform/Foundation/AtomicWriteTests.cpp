#include "Platform/Foundation/AtomicWrite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "atomic-write-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string contentOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(AtomicWriteTest, ReplacedFileKeepsOnlyPermissionBits)
{
    TemporaryFolder folder;
    fs::path original = folder.path() / "original.fcpxml";
    fs::path link = folder.path() / "link.fcpxml";
    struct Case {
        const char* name;
        fs::path target;
    };
    for (const Case& c : {Case{"the file itself", original}, Case{"a symbolic link to it", link}}) {
        SCOPED_TRACE(c.name);
        fs::remove(original);
        fs::remove(link);
        std::ofstream(original) << "old";
        fs::create_symlink(original.filename(), link);
        ASSERT_EQ(::chmod(original.c_str(), 06750), 0);
        struct stat before {};
        ASSERT_EQ(::stat(original.c_str(), &before), 0);
        ASSERT_NE(before.st_mode & 06000, 0u) << "the file system keeps no setuid/setgid bits";

        writeAtomically(c.target, "new");

        struct stat after {};
        ASSERT_EQ(::lstat(c.target.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_mode & 07777, 0750u);
        EXPECT_EQ(contentOf(c.target), "new");
    }
}

} // namespace
} // namespace platform
