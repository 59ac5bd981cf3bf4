#include "Platform/Foundation/AtomicWrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Foundation/PendingFile.hpp"

namespace platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& target, int error)
{
    throw std::filesystem::filesystem_error(what, target, std::error_code(error, std::system_category()));
}

// umask() can only be read by changing it, which races with other threads;
// the kernel reports it in /proc instead.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

// Tags the temporary files' names, which are those of PendingFile so that its
// sweeper finds them.
constexpr std::string_view temporaryTag = "tmp";

class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) { fd_ = ::mkostemp(path_.data(), O_CLOEXEC); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    int close()
    {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void commit() { committed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

void writeAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    if (target.filename().empty()) {
        fail("no file name to write", target, EISDIR);
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    TemporaryFile temporary((folder / (PendingFile::namePrefix(target, temporaryTag) + "XXXXXX")).string());
    if (temporary.fd() < 0) {
        fail("cannot create a temporary file", target, errno);
    }

    struct stat existing {};
    mode_t mode = 0666 & ~currentUmask();
    // Permission bits only: through a symbolic link to a setuid or setgid
    // file, copying those bits would hand them to the new file.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 0777;
    }
    if (::fchmod(temporary.fd(), mode) != 0) {
        fail("cannot set permissions", target, errno);
    }

    const char* data = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        ssize_t written = ::write(temporary.fd(), data, remaining);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", target, errno);
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
    if (::fsync(temporary.fd()) != 0) {
        fail("cannot flush", target, errno);
    }
    if (temporary.close() != 0) {
        fail("cannot close", target, errno);
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        fail("cannot replace", target, errno);
    }
    temporary.commit();

    // Make the rename itself durable; a failure here loses nothing already written.
    int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

void removeLeftoverTemporaries(const std::filesystem::path& target) { PendingFile::removeLeftovers(target, temporaryTag); }

} // namespace platform
