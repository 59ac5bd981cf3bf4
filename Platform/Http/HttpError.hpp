#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A failed HTTP transfer (a stopped one throws platform::CancellationError).
// The URL it names carries no credentials.
class HttpError : public std::runtime_error {
public:
    enum class Case { transportFailed, timedOut, bodyTooLarge, badStatus, fileWriteFailed };

    static HttpError transportFailed(const std::string& url, const std::string& reason);
    static HttpError timedOut(const std::string& url);
    static HttpError bodyTooLarge(const std::string& url, std::uint64_t limit);
    static HttpError badStatus(const std::string& url, long status);
    static HttpError fileWriteFailed(const std::string& url, const std::string& file);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    // The HTTP status of badStatus; 0 otherwise.
    [[nodiscard]] long status() const noexcept { return status_; }

private:
    HttpError(Case kind, std::string url, long status, const std::string& message);

    Case kind_;
    std::string url_;
    long status_;
};

// The URL without a "user:password@" part, for messages.
[[nodiscard]] std::string redactedURL(const std::string& url);

} // namespace platform
