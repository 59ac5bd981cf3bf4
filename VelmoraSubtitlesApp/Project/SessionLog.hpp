#pragma once

#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// The session log file: every line of every run, appended. The file is
// opened for appending (created when missing) for each line and closed
// again, never replaced, truncated or rotated. When it cannot be written,
// the lines go to standard error instead, and the first failure yields one
// notice for the in-memory log.
class SessionLog {
public:
    // `file` absent: no per-user state folder is known, and the lines stay in
    // memory only.
    SessionLog(std::optional<std::filesystem::path> file, const Clock& clock);

    // "[HH:mm:ss] " in local time, then the text, its control characters and
    // bytes that are not UTF-8 escaped ("\n", "\x00"): one line, whatever a
    // file name from outside holds.
    [[nodiscard]] std::string line(std::string_view text) const;

    // Appends the line and a line feed. Returns the notice line to show once
    // when the file could not be written for the first time; absent otherwise.
    [[nodiscard]] std::optional<std::string> append(std::string_view line);

    [[nodiscard]] const std::optional<std::filesystem::path>& file() const noexcept { return file_; }

private:
    // Empty on success, else why the line is not in the file.
    [[nodiscard]] std::string write(std::string_view bytes) const;

    std::optional<std::filesystem::path> file_;
    const Clock& clock_;
    bool failureReported_ = false;
};

} // namespace velmora::app
