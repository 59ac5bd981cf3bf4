#include "VelmoraSubtitlesApp/Project/SessionLog.hpp"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

namespace velmora::app {
namespace {

// The text with what would break or forge a line shown instead: a control
// character as "\n", "\r", "\t", "\xHH" (C0 and DEL) or "\uHHHH" (C1, the
// line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates, which reorder what follows them on the line), each byte that
// is not UTF-8 as "\xHH" (a file name that is not UTF-8), and a backslash as
// "\\", so that a name from outside stays on its line, reads as it is, and
// the file stays UTF-8.
std::string escaped(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string result;
    result.reserve(text.size());
    char code[12];
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            for (std::int32_t byte = start; byte < at; ++byte) {
                std::snprintf(code, sizeof code, "\\x%02X", bytes[byte]);
                result += code;
            }
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(c));
            result += code;
        } else if (c == '\\') {
            result += "\\\\";
        } else if ((c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
            result += code;
        } else {
            result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return result;
}

} // namespace

SessionLog::SessionLog(std::optional<std::filesystem::path> file, const Clock& clock) : file_(std::move(file)), clock_(clock) {}

std::string SessionLog::line(std::string_view text) const
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_.now());
    std::tm local{};
    localtime_r(&seconds, &local);
    char prefix[16];
    std::strftime(prefix, sizeof prefix, "[%H:%M:%S] ", &local);
    std::string line(prefix);
    line += escaped(text);
    return line;
}

std::optional<std::string> SessionLog::append(std::string_view line)
{
    if (!file_) {
        return std::nullopt;
    }
    std::string bytes(line);
    bytes += '\n';
    const std::string failure = write(bytes);
    if (failure.empty()) {
        return std::nullopt;
    }
    std::cerr << bytes;
    if (failureReported_) {
        return std::nullopt;
    }
    failureReported_ = true;
    std::string notice = this->line("ОШИБКА: журнал не записывается в файл (" + failure + "); строки остаются только в окне журнала");
    std::cerr << notice << '\n';
    return notice;
}

std::string SessionLog::write(std::string_view bytes) const
{
    std::error_code error;
    std::filesystem::create_directories(file_->parent_path(), error);
    if (error) {
        return file_->parent_path().string() + ": " + error.message();
    }
    // Appending only: an existing file, whatever else happens, keeps what it
    // holds. Non-blocking, so that a FIFO without a reader fails instead of
    // stalling the interface.
    const int fd = ::open(file_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return file_->string() + ": " + std::strerror(errno);
    }
    std::string failure;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            failure = file_->string() + ": " + std::strerror(written < 0 ? errno : EIO);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && failure.empty()) {
        failure = file_->string() + ": " + std::strerror(errno);
    }
    return failure;
}

} // namespace velmora::app
