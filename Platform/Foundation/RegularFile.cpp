/*
 * Opens a path read-only, checks through the descriptor itself that it is a regular file, and
 * reads it into a string under a byte limit. open() returns a move-only object that owns the
 * descriptor, read() continues from the descriptor's current offset, and readRegularFile() chains
 * the two. Failed system calls leave as RegularFileError with errno as their cause.
 */
#include "Platform/Foundation/RegularFile.hpp"

#include "Platform/Foundation/RegularFileError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

} // namespace

RegularFile RegularFile::open(const std::filesystem::path& path, Links links)
{
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const int descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0) {
        // With O_NOFOLLOW a link as the last path component fails with ELOOP. When links are
        // followed, ELOOP means a loop of links and is reported as unreadable.
        if (errno == ELOOP && links == Links::refuse) throw RegularFileError::notRegular(path);
        throw RegularFileError::unreadable(path, lastError());
    }
    // Takes ownership before the checks, so each throw below also closes the descriptor.
    RegularFile file(path, descriptor, 0);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throw RegularFileError::unreadable(path, lastError());
    if (!S_ISREG(status.st_mode)) throw RegularFileError::notRegular(path);
    file.size_ = static_cast<std::uint64_t>(status.st_size);
    // Reads block as usual from here on (a regular file on a network or user file system may
    // otherwise answer EAGAIN).
    const int openFlags = ::fcntl(descriptor, F_GETFL);
    if (openFlags < 0 || ::fcntl(descriptor, F_SETFL, openFlags & ~O_NONBLOCK) != 0) {
        throw RegularFileError::unreadable(path, lastError());
    }
    return file;
}

RegularFile::RegularFile(std::filesystem::path path, int descriptor, std::uint64_t size)
    : path_(std::move(path)),
      descriptor_(descriptor),
      size_(size)
{
}

// The source is left with -1, which its destructor does not close.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_)
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        path_ = std::move(other.path_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string RegularFile::read(std::size_t maxBytes)
{
    if (size_ > maxBytes) throw RegularFileError::tooLarge(path_, maxBytes);
    // One byte past the limit tells a file that grew beyond it from one that ends there.
    const std::size_t capacity = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    // The spare byte lets the end of file be met without growing the buffer: a 10-byte file under
    // a limit of 100 gets 11 bytes, one read fills 10 and the next returns 0.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size_ + 1, capacity)), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) throw RegularFileError::tooLarge(path_, maxBytes);
            // A file that reports size 0 starts with 1 byte, then grows to 4096, 8192 and so on,
            // up to capacity.
            bytes.resize(std::min(capacity, std::max<std::size_t>(2 * filled, 4096)));
        }
        const ssize_t got = ::read(descriptor_, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw RegularFileError::unreadable(path_, lastError());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes) throw RegularFileError::tooLarge(path_, maxBytes);
    bytes.resize(filled);
    return bytes;
}

std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, RegularFile::Links links)
{
    return RegularFile::open(path, links).read(maxBytes);
}

} // namespace platform
