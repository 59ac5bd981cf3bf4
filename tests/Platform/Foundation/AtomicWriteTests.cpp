/*
 * Checks atomic replacement of files against a real temporary folder, through the names, modes and
 * contents left on disk. A write has to put a new regular file in place of its target, even when
 * the target is a symbolic link. A write that fails has to leave the old content and no extra
 * file. Leftovers of earlier writes are removed by a separate call that takes the same target
 * path.
 */
#include "Platform/Foundation/AtomicWrite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "Platform/Foundation/ProcessSignals.hpp"
#include "tests/Support/FileSizeLimit.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::TemporaryFolder;

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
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
        // The previous pass replaced one of the two paths, so both are made afresh. remove only
        // returns false for a path that is not there.
        fs::remove(original);
        fs::remove(link);
        std::ofstream(original) << "old";
        fs::create_symlink(original.filename(), link);
        // The mode is set after the content is written, because Linux may clear setuid and setgid
        // bits when a file is written to.
        ASSERT_EQ(::chmod(original.c_str(), 06750), 0);
        struct stat before {};
        ASSERT_EQ(::stat(original.c_str(), &before), 0);
        ASSERT_NE(before.st_mode & 06000, 0u) << "the file system keeps no setuid/setgid bits";

        writeAtomically(c.target, "new");

        struct stat after {};
        // lstat does not follow links, so S_ISREG in the second case proves that the link itself
        // was replaced. The mode still comes from the old file: 06750 loses 06000 and becomes
        // 0750.
        ASSERT_EQ(::lstat(c.target.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_mode & 07777, 0750u);
        EXPECT_EQ(readFile(c.target), "new");
    }
}

// Which names count as leftovers is PendingFile's sweeper's (its tests hold the cases).
TEST(AtomicWriteTest, LeftoverTemporariesOfThatTargetAreRemoved)
{
    TemporaryFolder folder;
    fs::path target = folder.path() / "Info.fcpxml";
    std::ofstream(target) << "keep";
    std::ofstream(folder.path() / ".Info.fcpxml.tmp-Ab3xY9") << "partial";
    std::ofstream(folder.path() / ".Info.fcpxml.download-Ab3xY9") << "keep";

    removeLeftoverTemporaries(target);

    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"Info.fcpxml", ".Info.fcpxml.download-Ab3xY9"}));
}

using testsupport::FileSizeLimit;

TEST(AtomicWriteTest, WritePastTheFileSizeLimitFailsCleanly)
{
    // Without this the write below kills the test runner.
    ignoreFileSizeLimitSignal();
    TemporaryFolder folder;
    fs::path target = folder.path() / "Info.fcpxml";
    std::ofstream(target) << "old";
    {
        // 8192 bytes cannot fit under a limit of 4096, so the write fails part of the way. The
        // inner scope ends the limit before the checks below.
        FileSizeLimit limit(4096);
        EXPECT_THROW(writeAtomically(target, std::string(8192, 'x')), fs::filesystem_error);
    }
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"Info.fcpxml"});
    EXPECT_EQ(readFile(target), "old");
}

} // namespace
} // namespace platform
