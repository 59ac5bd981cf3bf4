#pragma once

#include <filesystem>

namespace platform {

// An exclusive advisory lock (flock) on an existing file or folder, held for
// the object's life: how processes sharing a file take turns at reading and
// rewriting it. A folder suits a file that is replaced by renaming, since the
// folder stays the same while the file does not. Blocks until the lock is
// free; throws std::filesystem::filesystem_error when the path cannot be
// opened or locked.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace platform
