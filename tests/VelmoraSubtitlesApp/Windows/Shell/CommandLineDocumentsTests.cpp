#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

TEST(CommandLineDocumentsTest, KeepsLocalDocumentsMadeAbsolute)
{
    const std::vector<std::string> arguments = {
        "relative/project.fcpxml",
        "/abs/project.fcpxmld",
        "file:///abs/with%20space.fcpxml",
        "https://example.com/project.fcpxml", // a web address: dropped
        "ftp://host/project.fcpxml",
        "--platform", // an option
        "",
    };
    const auto documents = CommandLineDocuments::parse(arguments, "/home/user");
    const std::vector<std::filesystem::path> expected = {"/home/user/relative/project.fcpxml", "/abs/project.fcpxmld",
                                                         "/abs/with space.fcpxml"};
    EXPECT_EQ(documents, expected);
}

// A relaunch repeats the options of the start, never its documents: the
// project open now may be another one, or none.
TEST(CommandLineDocumentsTest, ARelaunchKeepsTheOptionsWithoutTheDocuments)
{
    const struct {
        const char* name;
        QStringList given;
        QStringList remaining; // what Qt left of them
        QStringList kept;
    } rows[] = {
        {"a document", {"first.fcpxml"}, {"first.fcpxml"}, {}},
        {"Qt's option with its value", {"-platform", "xcb", "first.fcpxml"}, {"first.fcpxml"}, {"-platform", "xcb"}},
        {"documents around an option",
         {"a.fcpxml", "-style", "fusion", "file:///b.fcpxml"},
         {"a.fcpxml", "file:///b.fcpxml"},
         {"-style", "fusion"}},
        {"an option Qt left", {"--flag", "a.fcpxml"}, {"--flag", "a.fcpxml"}, {"--flag"}},
        {"a document named as an option's value before it",
         {"-platform", "offscreen", "offscreen"},
         {"offscreen"},
         {"-platform", "offscreen"}},
        {"nothing given", {}, {}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CommandLineDocuments::withoutDocuments(row.given, row.remaining), row.kept) << row.name;
    }
}

// A name that is not UTF-8 names its file only as the bytes given, as a path
// or percent-encoded in a file URL; a URL's NUL byte names no file.
TEST(CommandLineDocumentsTest, KeepsTheBytesOfNamesThatAreNotUTF8)
{
    const std::vector<std::string> arguments = {
        "caf\xE9.fcpxml", "/p/\xFF\xFE/a.fcpxmld", "file:///p/caf%E9%20x.fcpxml", "file:///p/%D1%91%C3.fcpxml", "file:///p/a%00b.fcpxml",
    };
    const std::vector<std::filesystem::path> expected = {"/home/user/caf\xE9.fcpxml", "/p/\xFF\xFE/a.fcpxmld", "/p/caf\xE9 x.fcpxml",
                                                         "/p/\xD1\x91\xC3.fcpxml"};
    EXPECT_EQ(CommandLineDocuments::parse(arguments, "/home/user"), expected);
}

} // namespace
