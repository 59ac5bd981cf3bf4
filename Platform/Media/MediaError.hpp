#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure of the media libraries: opening, probing, decoding or writing a
// media file. The description is the library's own text with what was being
// done when it failed.
class MediaError : public std::runtime_error {
public:
    MediaError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}

    // "<context>: <library text for code>".
    static MediaError fromCode(int code, const std::string& context);

    // The library's (negative) error code.
    [[nodiscard]] int code() const noexcept { return code_; }
    [[nodiscard]] std::string description() const { return what(); }

private:
    int code_;
};

} // namespace platform
