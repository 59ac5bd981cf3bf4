#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

// A file that RegularFile would not open or read. The message names the file and the reason.
class RegularFileError : public std::runtime_error {
public:
    enum class Case {
        // Missing, not permitted, or failed while reading: code() holds the cause.
        unreadable,
        // A folder, named pipe, device, socket, or a symbolic link where none is followed.
        notRegular,
        // Holds more than the reader's limit.
        tooLarge,
    };

    static RegularFileError unreadable(const std::filesystem::path& path, std::error_code cause);
    static RegularFileError notRegular(const std::filesystem::path& path);
    static RegularFileError tooLarge(const std::filesystem::path& path, std::uintmax_t limit);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::error_code code() const noexcept { return code_; }
    // The reason alone, without the file name, for callers that name the file their own way.
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

private:
    RegularFileError(Case kind, const std::filesystem::path& path, std::string reason, std::error_code code);

    Case kind_;
    std::filesystem::path path_;
    std::string reason_;
    std::error_code code_;
};

} // namespace platform
