#pragma once

#include <optional>
#include <string>
#include <string_view>

// The https addresses of the maker's servers and of what they announce.
namespace velmora::app::HTTPSURL {

// "https://" + host + path, when `host` is a plain host name or address with
// an optional port ("updates.example.org", "127.0.0.1:8443", "[::1]"). Absent
// for an empty host and for anything that would add credentials, a path, a
// query or a fragment of its own.
[[nodiscard]] std::optional<std::string> fromHost(std::string_view host, std::string_view path);

// Whether the text is a well-formed absolute URL whose scheme, in any case,
// is https and which names a host and carries no user information
// ("https://user:pw@host/" is refused).
[[nodiscard]] bool isHTTPS(std::string_view text);

} // namespace velmora::app::HTTPSURL
