/*
 * Turns failed HTTP transfers into HttpError values that are fit for messages and logs. Each
 * factory runs the URL through redactedURL first and uses the result both in the message and as
 * the stored url.
 */
#include "Platform/Http/HttpError.hpp"

namespace platform {

std::string redactedURL(const std::string& url)
{
    const auto scheme = url.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", authority);
    const auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < authority) return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

HttpError::HttpError(Case kind, std::string url, long status, const std::string& message)
    : std::runtime_error(message),
      kind_(kind),
      url_(std::move(url)),
      status_(status)
{
}

HttpError HttpError::transportFailed(const std::string& url, const std::string& reason)
{
    const std::string shown = redactedURL(url);
    return HttpError(Case::transportFailed, shown, 0, "Request to " + shown + " failed: " + reason);
}

HttpError HttpError::timedOut(const std::string& url)
{
    const std::string shown = redactedURL(url);
    return HttpError(Case::timedOut, shown, 0, "Request to " + shown + " timed out");
}

HttpError HttpError::bodyTooLarge(const std::string& url, std::uint64_t limit)
{
    const std::string shown = redactedURL(url);
    return HttpError(Case::bodyTooLarge, shown, 0, "Response from " + shown + " is larger than " + std::to_string(limit) + " bytes");
}

HttpError HttpError::badStatus(const std::string& url, long status)
{
    const std::string shown = redactedURL(url);
    return HttpError(Case::badStatus, shown, status, "Request to " + shown + " answered HTTP " + std::to_string(status));
}

HttpError HttpError::fileWriteFailed(const std::string& url, const std::string& file)
{
    const std::string shown = redactedURL(url);
    return HttpError(Case::fileWriteFailed, shown, 0, "Cannot write the response from " + shown + " to " + file);
}

} // namespace platform
