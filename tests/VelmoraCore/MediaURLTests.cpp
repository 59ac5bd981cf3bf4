/*
 * Feeds MediaURL::from a table of texts and checks that each gives the expected absolute path, or
 * nullopt when it names no local file. Accepted rows cover percent decoding, the case of the
 * scheme, a localhost host, dot segments and a trailing query or fragment. Refused rows cover
 * another host, an encoded NUL, relative paths and a different scheme.
 */
#include "VelmoraCore/MediaURL.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(MediaURLTest, Forms)
{
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"file:///Volumes/Media/Interview%20A.mov", fs::path("/Volumes/Media/Interview A.mov")},
        {"file:///Users/%D0%90%D0%BD%D0%BD%D0%B0/%D0%98%D0%BD%D1%82%D0%B5%D1%80%D0%B2%D1%8C%D1%8E.mov",
         fs::path("/Users/Анна/Интервью.mov")},
        {"file:///Users/Анна/Без названия.mov", fs::path("/Users/Анна/Без названия.mov")},
        {"file://localhost/media/a.mov", fs::path("/media/a.mov")},
        {"FILE:///media/a.mov", fs::path("/media/a.mov")},
        {"file:/media/a.mov", fs::path("/media/a.mov")},
        {"file:///media/cuts/../a.mov", fs::path("/media/a.mov")},
        {"file:///media/./x/%2E%2E/a.mov", fs::path("/media/a.mov")},
        {"file:///media/a.mov?version=2#t=10", fs::path("/media/a.mov")},
        {"file:///media/100%.mov", fs::path("/media/100%.mov")},
        {"file:///media/a%25b.mov", fs::path("/media/a%b.mov")},
        {"/media/../media/a b.mov", fs::path("/media/a b.mov")},
        {"/media/a%20b.mov", fs::path("/media/a%20b.mov")}, // a path, not a URL: taken literally
        {"file://fileserver/share/a.mov", std::nullopt},    // not on this machine
        {"file:///media/a%00.mov", std::nullopt},
        {"file:", std::nullopt},
        {"file:relative/a.mov", std::nullopt},
        {"media/a.mov", std::nullopt},
        {"./a.mov", std::nullopt},
        {"https://example.com/a.mov", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Encoded dots count as dot segments, so /media/./x/%2E%2E/a.mov loses x and becomes
        // /media/a.mov. A percent sign without two hex digits after it stays as it is, which keeps
        // 100%.mov.
        EXPECT_EQ(MediaURL::from(c.text), c.expected);
    }
}

} // namespace
} // namespace velmora
