#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

TEST(CommandLineDocumentsTest, KeepsLocalDocumentsMadeAbsolute)
{
    const QStringList arguments = {
        QStringLiteral("relative/project.fcpxml"),
        QStringLiteral("/abs/project.fcpxmld"),
        QStringLiteral("file:///abs/with%20space.fcpxml"),
        QStringLiteral("https://example.com/project.fcpxml"), // a web address: dropped
        QStringLiteral("ftp://host/project.fcpxml"),
        QStringLiteral("--platform"), // an option
        QString(),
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

} // namespace
