/*
 * Looks up response headers and reads the announced body length from them.
 */
#include "Platform/Http/HttpResponse.hpp"

#include <charconv>

namespace platform {

std::optional<std::string> HttpResponse::header(const std::string& lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::uint64_t> HttpResponse::contentLength() const
{
    const auto text = header("content-length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // The whole text has to be a number that fits 64 bits: "12abc" stops at 'a' and counts as
    // absent, as does an overflow.
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

} // namespace platform
