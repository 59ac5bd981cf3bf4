/*
 * Takes an exclusive flock through a read-only descriptor, which also works for a folder, and
 * waits until it is granted.
 */
#include "Platform/Foundation/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

FileLock::FileLock(const std::filesystem::path& path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::filesystem::filesystem_error("cannot open for locking", path, std::error_code(errno, std::system_category()));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal may interrupt the wait; the lock is then requested again.
        if (errno != EINTR) {
            // Saved because close may overwrite errno.
            const int error = errno;
            ::close(fd_);
            throw std::filesystem::filesystem_error("cannot lock", path, std::error_code(error, std::system_category()));
        }
    }
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() { ::close(fd_); }

} // namespace platform
