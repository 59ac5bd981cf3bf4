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

} // namespace
