#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// An opened regular file: the one way files from outside the program (settings, string
// tables, tokenizer, model and configuration files) are opened for reading. It is opened
// without blocking, so that a named pipe is refused instead of waiting for a writer, and the
// opened descriptor is checked, so that a device, folder or pipe never reaches a reader
// (and a file swapped after a check by name cannot either). Throws RegularFileError.
class RegularFile {
public:
    enum class Links {
        follow,
        // For files in the program's own folders, where a link is never placed on purpose.
        refuse,
    };

    [[nodiscard]] static RegularFile open(const std::filesystem::path& path, Links links = Links::follow);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // The size when it was opened.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

    // The rest of the file, refused when it holds more than maxBytes: judged by its size first,
    // then while reading, for a file that grows or reports no size (as kernel files do).
    [[nodiscard]] std::string read(std::size_t maxBytes);

private:
    RegularFile(std::filesystem::path path, int descriptor, std::uint64_t size);

    std::filesystem::path path_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

// The whole of a regular file of at most maxBytes.
[[nodiscard]] std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                          RegularFile::Links links = RegularFile::Links::follow);

} // namespace platform
