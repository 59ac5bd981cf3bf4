#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// The final response after redirects.
struct HttpResponse {
    long status = 0;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    // Empty when the body went into a file.
    std::string body;
    std::uint64_t bodyBytes = 0;

    [[nodiscard]] std::optional<std::string> header(const std::string& lowerCaseName) const;
    // The announced body length ("content-length"), absent when missing or malformed.
    [[nodiscard]] std::optional<std::uint64_t> contentLength() const;
};

} // namespace platform
