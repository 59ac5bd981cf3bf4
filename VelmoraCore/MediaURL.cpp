/*
 * Turns the text of a media source into a local path, or into nothing when it names no local file.
 * The part before the first colon decides: a well-formed scheme sends the text down the URL
 * branch, which drops the query, checks the host and decodes escapes, while other text must be an
 * absolute path and is kept literally. Both branches refuse NUL bytes and normalise lexically,
 * without consulting the file system.
 */
#include "VelmoraCore/MediaURL.hpp"

#include <string>

#include "VelmoraCore/AsciiLower.hpp"

namespace velmora::MediaURL {

namespace fs = std::filesystem;
using detail::asciiLower;

namespace {

bool isSchemeCharacter(char c, bool first)
{
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) {
        return letter;
    }
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes into bytes (UTF-8 sequences come out as they were
// encoded); a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text, so a trailing "%4" is copied as it is;
        // "%20" gives 2 * 16 + 0 = 32, a blank.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// The path of a "file:" URL given without its scheme: "///path",
// "//localhost/path" or "/path". Other hosts name no local file.
std::optional<fs::path> localFilePath(std::string_view rest)
{
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && asciiLower(host) != "localhost") {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    std::string path = percentDecoded(rest);
    // Tested after decoding, since "%00" becomes a NUL only there.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return fs::path(path).lexically_normal();
}

} // namespace

std::optional<fs::path> from(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon && scheme; ++i) {
            scheme = isSchemeCharacter(text[i], i == 0);
        }
        // "/a:b" fails the scheme test at its slash and is still taken as an absolute path below.
        if (scheme) {
            if (asciiLower(text.substr(0, colon)) != "file") {
                return std::nullopt;
            }
            return localFilePath(text.substr(colon + 1));
        }
    }
    if (!text.empty() && text.front() == '/') {
        std::string path(text);
        if (path.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        return fs::path(path).lexically_normal();
    }
    return std::nullopt;
}

} // namespace velmora::MediaURL
