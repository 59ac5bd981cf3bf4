#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::app {
namespace {

// Every name of one or two bytes, and some longer ones, comes back byte for
// byte through a text and through a URL; a UTF-8 name's text is its plain
// text, as any version of the hand-over writes it.
TEST(LocalFilePathTest, EveryByteComesBackThroughATextAndAURL)
{
    std::vector<std::string> names = {"ёлка ü — 🎬.fcpxml", "caf\xE9.fcpxml", "\xED\xB3\xA9", "\xF0\x9F\x8E", "a%20b#c?d", "\xEF\xBB\xBF"};
    for (int first = 1; first < 256; ++first) {
        names.emplace_back(1, static_cast<char>(first));
        for (int second = 1; second < 256; ++second) names.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    for (const std::string& name : names) {
        const std::filesystem::path path = "/p/" + name;
        ASSERT_EQ(LocalFilePath::fromText(LocalFilePath::toText(path)), path) << path;
        ASSERT_EQ(LocalFilePath::fromURL(LocalFilePath::toURL(path)), path) << path;
    }
    EXPECT_EQ(LocalFilePath::toText("/p/ёлка ü — 🎬.fcpxml"), QString::fromUtf8("/p/ёлка ü — 🎬.fcpxml"));
    EXPECT_EQ(LocalFilePath::toURL("/p/ёлка ü.fcpxml"), QUrl::fromLocalFile(QString::fromUtf8("/p/ёлка ü.fcpxml")));
}

TEST(LocalFilePathTest, AURLNamesALocalFileWithoutANul)
{
    const struct {
        QByteArray url;
        std::optional<std::filesystem::path> file;
    } cases[] = {
        {"file:///p/caf%E9.fcpxml", "/p/caf\xE9.fcpxml"},
        {"file://host/p/a.fcpxml", "//host/p/a.fcpxml"}, // as QUrl::toLocalFile() names it
        {"file:///p/a%00b.fcpxml", std::nullopt},
        {"https://example.com/a.fcpxml", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalFilePath::fromURL(QUrl::fromEncoded(c.url)), c.file) << c.url.toStdString();
}

} // namespace
} // namespace velmora::app
