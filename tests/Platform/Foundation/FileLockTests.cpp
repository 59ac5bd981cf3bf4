/*
 * Checks that a FileLock keeps others out of a folder or file while it exists and lets go when
 * destroyed. A helper probes the lock from a second descriptor in the same process, which works
 * because flock ties a lock to the open file description, not to the process.
 */
#include "Platform/Foundation/FileLock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

// Whether another open file description could take the lock now; it gives
// the lock back at once.
bool isFree(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // errno is read before close, which could overwrite it.
    EXPECT_TRUE(free || errno == EWOULDBLOCK);
    ::close(fd);
    return free;
}

TEST(FileLockTest, HoldsAFolderOrFileForItsLife)
{
    testsupport::TemporaryFolder folder;
    for (const auto& path : {folder.path(), folder / "file"}) {
        SCOPED_TRACE(path);
        // The folder comes first and already exists; only the file has to be created before it can
        // be locked.
        if (path != folder.path()) std::ofstream(path) << "x";
        std::optional<FileLock> lock(path);
        EXPECT_FALSE(isFree(path));
        lock.reset();
        EXPECT_TRUE(isFree(path));
    }
}

TEST(FileLockTest, AMissingPathIsAnError)
{
    testsupport::TemporaryFolder folder;
    EXPECT_THROW(FileLock(folder / "missing"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace platform
