#include "VelmoraSubtitlesApp/Windows/SingleInstance.hpp"

#include "WindowsTestSupport.hpp"

#include <QDataStream>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <linux/sockios.h>
#include <sys/ioctl.h>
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

// A connected client socket, or -1.
int connectedClient(const std::filesystem::path& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Until the other end has read everything this client sent.
bool waitUntilRead(int client)
{
    return windowstest::processEventsUntil([client] {
        int unread = 0;
        return ::ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0;
    });
}

QByteArray handOverMessage(const QStringList& paths)
{
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    return message;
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
    // The one that stood back leaves the running one's socket alone.
    second.close();
    ASSERT_TRUE(std::filesystem::exists(path.toStdString()));
    const int client = connectedClient(path.toStdString());
    EXPECT_GE(client, 0);
    ::close(client);
    first.close();
    SingleInstance third(path);
    EXPECT_TRUE(third.listen([](const Documents&) {}));
}

// A socket path longer than an address holds fails plainly, both ways.
TEST(SingleInstanceTest, ASocketPathTooLongForAnAddressFails)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    SingleInstance instance(QString::fromStdString((folder / std::string(200, 's')).string()));
    EXPECT_FALSE(instance.listen([](const Documents&) {}));
    EXPECT_FALSE(instance.handOver({}, 100));
}

// A running instance on a fresh socket, keeping what it is asked.
class SingleInstanceListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowstest::application();
        ASSERT_TRUE(first.listen([this](const Documents& documents) { requests.push_back(documents); }));
    }

    testsupport::TemporaryFolder folder;
    const std::filesystem::path path = folder / "socket";
    SingleInstance first{QString::fromStdString(path.string())};
    std::vector<Documents> requests;
};

// A list sent in pieces is read whole and confirmed; a client that sends half a
// list and goes, or a list whose strings break off, asks for nothing.
TEST_F(SingleInstanceListenerTest, OnlyWholeListsAreConfirmedAndPassedOn)
{

    const QByteArray whole = handOverMessage({"/p/a.fcpxml", "/p/b.fcpxml"});
    for (const QByteArray& broken : {whole.left(whole.size() - 3), QByteArray("\x00\x00\x00\x02\x00\x00", 6)}) {
        const int client = connectedClient(path);
        ASSERT_GE(client, 0);
        ASSERT_EQ(::send(client, broken.constData(), static_cast<std::size_t>(broken.size()), 0), broken.size());
        ::close(client);
    }
    const int client = connectedClient(path);
    ASSERT_GE(client, 0);
    const auto half = whole.size() / 2;
    ASSERT_EQ(::send(client, whole.constData(), static_cast<std::size_t>(half), 0), half);
    ASSERT_TRUE(waitUntilRead(client));
    ASSERT_EQ(::send(client, whole.constData() + half, static_cast<std::size_t>(whole.size() - half), 0), whole.size() - half);
    ASSERT_TRUE(windowstest::processEventsUntil([this] { return !requests.empty(); }));
    char answer = 0;
    EXPECT_EQ(::recv(client, &answer, 1, 0), 1);
    EXPECT_EQ(answer, '+');
    ::close(client);
    QApplication::processEvents();
    EXPECT_EQ(requests, (std::vector<Documents>{{"/p/a.fcpxml", "/p/b.fcpxml"}}));
}

// Closing (before a relaunch) drops a hand-over half read: its launch is told
// nothing was taken, rather than confirmed by a process that is going away.
TEST_F(SingleInstanceListenerTest, ClosingDropsAHandOverNotYetConfirmed)
{
    const QByteArray whole = handOverMessage({"/p/a.fcpxml"});
    const int client = connectedClient(path);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, whole.constData(), 3, 0), 3);
    ASSERT_TRUE(waitUntilRead(client));
    first.close();
    ::send(client, whole.constData() + 3, static_cast<std::size_t>(whole.size() - 3), MSG_NOSIGNAL);
    QApplication::processEvents();
    char answer = 0;
    EXPECT_LE(::recv(client, &answer, 1, 0), 0);
    ::close(client);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A running instance that never answers: a hand-over with no time to spare gives
// up at once instead of waiting for ever.
TEST(SingleInstanceTest, AHandOverWithoutTimeGivesUp)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto path = folder / "socket";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    SingleInstance second(QString::fromStdString(path.string()));
    EXPECT_FALSE(second.handOver({"/p/a.fcpxml"}, 0));
    ::close(silent);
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
