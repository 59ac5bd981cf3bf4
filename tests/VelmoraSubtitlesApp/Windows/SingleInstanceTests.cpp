#include "VelmoraSubtitlesApp/Windows/SingleInstance.hpp"

#include "WindowsTestSupport.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora::app;

namespace {

using Documents = std::vector<std::filesystem::path>;

// A socket file whose owner died: bound, never listening, closed.
void leaveStaleSocket(const std::filesystem::path& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    ASSERT_TRUE(std::filesystem::exists(path));
}

TEST(SingleInstanceTest, NobodyListeningMeansNoHandOver)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    SingleInstance second(QString::fromStdString((folder / "socket").string()));
    EXPECT_FALSE(second.handOver({"/p/a.fcpxml"}, 1000));
}

TEST(SingleInstanceTest, TakesOverTheSocketOfACrashedInstance)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto path = folder / "socket";
    leaveStaleSocket(path);
    SingleInstance first(QString::fromStdString(path.string()));
    EXPECT_TRUE(first.listen([](const Documents&) {}));
}

TEST(SingleInstanceTest, ASecondListenerStandsBack)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "socket").string());
    SingleInstance first(path);
    ASSERT_TRUE(first.listen([](const Documents&) {}));
    SingleInstance second(path);
    EXPECT_FALSE(second.listen([](const Documents&) {}));
    // The running one still answers.
    first.close();
    SingleInstance third(path);
    EXPECT_TRUE(third.listen([](const Documents&) {}));
}

// Run only as the second process of the test below.
TEST(SingleInstanceTest, DISABLED_SecondLaunch)
{
    windowstest::application();
    SingleInstance second(QString::fromLocal8Bit(std::getenv("VELMORA_TEST_SOCKET")));
    Documents documents;
    if (const char* document = std::getenv("VELMORA_TEST_DOCUMENT"); document != nullptr && *document != '\0') {
        documents.emplace_back(document);
    }
    ASSERT_TRUE(second.handOver(documents, 30'000));
}

TEST(SingleInstanceTest, ASecondProcessHandsItsDocumentsOver)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "socket").string());
    SingleInstance first(path);
    std::vector<Documents> requests;
    ASSERT_TRUE(first.listen([&requests](const Documents& documents) { requests.push_back(documents); }));

    for (const std::string document : {"/projects/with space.fcpxml", ""}) {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMORA_TEST_SOCKET", path);
        environment.insert("VELMORA_TEST_DOCUMENT", QString::fromStdString(document));
        second.setProcessEnvironment(environment);
        second.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                     {"--gtest_also_run_disabled_tests", "--gtest_filter=SingleInstanceTest.DISABLED_SecondLaunch"});
        // The listener answers from this event loop while the other process waits.
        ASSERT_TRUE(windowstest::processEventsUntil([&second] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    }
    const std::vector<Documents> expected = {{"/projects/with space.fcpxml"}, {}};
    EXPECT_EQ(requests, expected); // a bare second launch is a reopen
}

} // namespace
