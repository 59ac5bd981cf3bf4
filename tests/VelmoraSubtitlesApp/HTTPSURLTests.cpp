/*
 * Tries HTTPSURL on tables of good and bad texts. fromHost() joins a bare host, with or without a
 * port, to a path and gives no value for other input, while isHTTPS() judges a complete address.
 * Both refuse user information and a space in the host.
 */
#include "VelmoraSubtitlesApp/HTTPSURL.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

TEST(HTTPSURLTest, AHostSettingFormsAnAddressOnlyWhenItIsAHostAndPort)
{
    struct Case {
        std::string host;
        std::optional<std::string> expected;
    };
    // A port may be missing but not empty: "[::1]" passes, "[::1]:" does not. The host must not
    // bring a scheme, path, query or fragment of its own; the path is the separate second
    // argument.
    const std::vector<Case> cases = {
        {"updates.example.org", "https://updates.example.org/m.json"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/m.json"},
        {"[::1]:8443", "https://[::1]:8443/m.json"},
        {"", std::nullopt},
        {"user:secret@example.org", std::nullopt},
        {"example.org/other", std::nullopt},
        {"example.org?x=1", std::nullopt},
        {"example.org#x", std::nullopt},
        {"exa mple.org", std::nullopt},
        {"example.org:port", std::nullopt},
        {"example.org:", std::nullopt},
        {"[::1]:", std::nullopt},
        {"@example.org", std::nullopt},
        {"[::1]", "https://[::1]/m.json"},
        {"https://example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(HTTPSURL::fromHost(c.host, "/m.json"), c.expected);
    }
}

TEST(HTTPSURLTest, OnlyHTTPSAddressesWithAHostPass)
{
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://example.org/v.dmg", true},
        {"HTTPS://example.org/v.dmg", true},
        {"https://example.org:8443/a%20b.dmg", true},
        {"http://example.org/v.dmg", false},
        {"/downloads/v.dmg", false},
        {"example.org/v.dmg", false},
        {"ftp://example.org/v.dmg", false},
        {"https:///v.dmg", false},
        {"https:v.dmg", false},
        {"https://exa mple.org/v.dmg", false},
        {"https://user:pw@example.org/v.dmg", false},
        {"https://user@example.org/v.dmg", false},
        {"https://@example.org/v.dmg", false},
        {"https://example.org/v.dmg?from=a@b", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HTTPSURL::isHTTPS(c.text), c.expected);
    }
}

} // namespace
} // namespace velmora::app
