#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"

#include "../../HandOverBytes.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/HandOverMessage.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QDataStream>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <linux/sockios.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::app {

struct SingleInstanceTestAccess {
    static void betweenBindAndListen(SingleInstance& instance, std::function<void()> step)
    {
        instance.betweenBindAndListen_ = std::move(step);
    }
};

} // namespace velmora::app

using namespace velmora::app;

namespace {

using Documents = std::vector<std::filesystem::path>;
using HandOver = SingleInstance::HandOver;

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

using handovertest::bigEndian;

void sendBytes(int client, const QByteArray& bytes)
{
    ASSERT_EQ(::send(client, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

// The running instance closed the client's connection without an answer.
bool closedUnanswered(int client)
{
    return windowstest::processEventsUntil([client] {
        char answer = 0;
        const ssize_t count = ::recv(client, &answer, 1, MSG_DONTWAIT);
        return count == 0 || (count < 0 && errno == ECONNRESET);
    });
}

bool isOpen(int client)
{
    QApplication::processEvents();
    char answer = 0;
    return ::recv(client, &answer, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// No socket, or one a crashed instance left: this launch may run.
TEST(SingleInstanceTest, NobodyListeningMeansNoHandOver)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    ManualClock clock;
    SingleInstance second(QString::fromStdString((folder / "socket").string()), clock);
    EXPECT_EQ(second.handOver({"/p/a.fcpxml"}, 1000), HandOver::noInstance);
    leaveStaleSocket(folder / "socket");
    EXPECT_EQ(second.handOver({"/p/a.fcpxml"}, 1000), HandOver::noInstance);
}

// Whether a thread of this process waits for a lock that another holds.
bool waitsForALock()
{
    std::ifstream locks("/proc/locks");
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(pid) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Simultaneous launches: one that comes in between another's bind and listen
// finds a socket nobody listens on yet. It waits, finds the socket listening
// rather than take it over as a crashed instance's, and stands back; its
// documents reach the one that runs.
TEST(SingleInstanceTest, ALaunchBetweenAnothersBindAndListenStandsBack)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "socket").string());
    ManualClock clock;
    SingleInstance first(path, clock);
    SingleInstance second(path, clock);
    std::future<bool> secondListens;
    SingleInstanceTestAccess::betweenBindAndListen(first, [&] {
        secondListens = std::async(std::launch::async, [&second] { return second.listen([](const Documents&) {}); });
        // Until it has decided, or waits for this launch to finish.
        while (secondListens.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && !waitsForALock()) {}
    });
    std::vector<Documents> requests;
    EXPECT_TRUE(first.listen([&requests](const Documents& documents) { requests.push_back(documents); }));
    ASSERT_TRUE(secondListens.valid());
    EXPECT_FALSE(secondListens.get());

    SingleInstance third(path, clock);
    auto handed = std::async(std::launch::async, [&third] { return third.handOver({"/p/a.fcpxml"}, 10'000); });
    EXPECT_TRUE(
        windowstest::processEventsUntil([&handed] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(handed.get(), HandOver::confirmed);
    EXPECT_EQ(requests, std::vector<Documents>{{"/p/a.fcpxml"}});
}

// The running instance binds its removed socket again on its main thread:
// while a launch holds the folder it waits for nobody, and binds at the next
// check. (The holder lets go by itself after a while, so a check that waits
// ends, having bound, and fails below instead of hanging.)
TEST(SingleInstanceTest, TheRunningInstanceBindsAgainWithoutWaitingForALaunch)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto path = folder / "socket";
    ManualClock clock;
    SingleInstance first(QString::fromStdString(path.string()), clock);
    ASSERT_TRUE(first.listen([](const Documents&) {}));
    std::filesystem::remove(path);

    std::promise<void> held;
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&held, released = release.get_future(), &folder]() mutable {
        const int descriptor = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::flock(descriptor, LOCK_EX);
        held.set_value();
        released.wait_for(std::chrono::seconds(5));
        ::close(descriptor);
    });
    held.get_future().wait();
    clock.advance(SingleInstance::socketCheckInterval);
    EXPECT_FALSE(std::filesystem::exists(path));
    release.set_value();
    holder.get();

    clock.advance(SingleInstance::socketCheckInterval);
    ASSERT_TRUE(std::filesystem::exists(path));
    const int client = connectedClient(path.string());
    EXPECT_GE(client, 0);
    ::close(client);
}

TEST(SingleInstanceTest, TakesOverTheSocketOfACrashedInstance)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto path = folder / "socket";
    leaveStaleSocket(path);
    ManualClock clock;
    SingleInstance first(QString::fromStdString(path.string()), clock);
    EXPECT_TRUE(first.listen([](const Documents&) {}));
}

TEST(SingleInstanceTest, ASecondListenerStandsBack)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "socket").string());
    ManualClock clock;
    SingleInstance first(path, clock);
    ASSERT_TRUE(first.listen([](const Documents&) {}));
    SingleInstance second(path, clock);
    EXPECT_FALSE(second.listen([](const Documents&) {}));
    // The one that stood back leaves the running one's socket alone.
    second.close();
    ASSERT_TRUE(std::filesystem::exists(path.toStdString()));
    const int client = connectedClient(path.toStdString());
    EXPECT_GE(client, 0);
    ::close(client);
    first.close();
    SingleInstance third(path, clock);
    EXPECT_TRUE(third.listen([](const Documents&) {}));
}

// A socket in a folder too deep for an address (a long $XDG_RUNTIME_DIR) still
// makes one instance: the second launch hands over instead of opening its
// document beside the first, a crashed instance's socket is taken over, and
// closing frees it. Only a name too long by itself fails, plainly.
TEST(SingleInstanceTest, ASocketInADeepFolderStillMakesOneInstance)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto deep = folder / std::string(60, 'r') / std::string(60, 'u') / "n";
    std::filesystem::create_directories(deep);
    const auto path = deep / "velmora-subtitles.socket";
    ASSERT_GE(path.string().size(), sizeof sockaddr_un::sun_path);
    const QString socket = QString::fromStdString(path.string());
    ManualClock clock;

    std::vector<Documents> requests;
    {
        SingleInstance first(socket, clock);
        ASSERT_TRUE(first.listen([&requests](const Documents& documents) { requests.push_back(documents); }));
        EXPECT_TRUE(std::filesystem::is_socket(path));
        SingleInstance second(socket, clock);
        EXPECT_FALSE(second.listen([](const Documents&) {}));
        auto handed = std::async(std::launch::async, [&second] { return second.handOver({"/p/a.fcpxml"}, 10'000); });
        ASSERT_TRUE(windowstest::processEventsUntil([&requests] { return !requests.empty(); }));
        EXPECT_EQ(handed.get(), HandOver::confirmed);
        EXPECT_EQ(requests, std::vector<Documents>{{"/p/a.fcpxml"}});
        first.close();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A crashed instance's socket, moved in from where an address reaches it.
    leaveStaleSocket(folder / "stale");
    std::filesystem::rename(folder / "stale", path);
    SingleInstance next(socket, clock);
    EXPECT_EQ(next.handOver({}, 100), HandOver::noInstance);
    EXPECT_TRUE(next.listen([](const Documents&) {}));

    SingleInstance tooLong(QString::fromStdString((folder / std::string(200, 's')).string()), clock);
    EXPECT_FALSE(tooLong.listen([](const Documents&) {}));
    EXPECT_EQ(tooLong.handOver({}, 100), HandOver::noInstance);
}

// Without $XDG_RUNTIME_DIR the socket lies in the private temporary folder:
// also when another user planted something under that folder's name, every
// launch finds the same one.
TEST(SingleInstanceTest, TheStandardSocketAvoidsAPlantedTemporaryFolder)
{
    testsupport::TemporaryFolder base;
    const testsupport::ScopedEnvironment tmpdir("TMPDIR", base.path().string());
    const testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto planted = base / ("velmora-subtitles-" + std::to_string(::getuid()));
    std::filesystem::create_directory(planted);
    ::chmod(planted.c_str(), 0755);
    QString socket;
    ASSERT_NO_THROW(socket = SingleInstance::standardSocket());
    const std::filesystem::path path = socket.toStdString();
    EXPECT_EQ(path.filename(), "instance.socket");
    EXPECT_EQ(path.parent_path(), AppPaths::temporaryFolder());
    EXPECT_NE(path.parent_path(), planted);
    EXPECT_EQ(SingleInstance::standardSocket(), socket);
}

// Wherever the standard socket lies and whatever happens to its place, a second launch
// hands over to the first instead of running beside it, and nothing but a crashed
// instance's socket is removed: not a file, link, named pipe or folder that holds the
// name in $XDG_RUNTIME_DIR (every launch meets in the private folder instead), nor the
// first instance's socket. A relative $XDG_RUNTIME_DIR is ignored (each working folder
// would name another place); a socket whose private folder a cleaner removed is bound
// again; a umask of 0277 leaves a private folder and a socket the owner can use.
TEST(SingleInstanceTest, OneInstanceWhateverHappensAtTheSocketsPlace)
{
    windowstest::application();
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : mode_t{0};
    };
    mode_t umaskBefore = 0;
    const struct {
        const char* name;
        std::optional<std::string> runtime; // $XDG_RUNTIME_DIR, relative to the base folder when not absolute
        std::function<void(const fs::path& named)> plant;
        std::function<void()> whileRunning;
    } cases[] = {
        {"a file", "/run", [](const fs::path& named) { std::ofstream(named) << "mine"; }, {}},
        {"a link to a file",
         "/run",
         [](const fs::path& named) {
             std::ofstream(named.parent_path() / "target") << "mine";
             fs::create_symlink(named.parent_path() / "target", named);
         },
         {}},
        {"a dangling link", "/run", [](const fs::path& named) { fs::create_symlink(named.parent_path() / "nothing", named); }, {}},
        {"a named pipe", "/run", [](const fs::path& named) { ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0); }, {}},
        {"a folder", "/run", [](const fs::path& named) { fs::create_directory(named); }, {}},
        {"a crashed instance's socket", "/run", [](const fs::path& named) { leaveStaleSocket(named); }, {}},
        {"a relative runtime folder", "run", {}, {}},
        {"no runtime folder, the private folder removed while running",
         std::nullopt,
         {},
         [] { fs::remove_all(AppPaths::temporaryFolder()); }},
        {"no runtime folder, the private folder removed and a link to an open folder planted while running",
         std::nullopt,
         {},
         [] {
             const fs::path folder = AppPaths::temporaryFolder();
             fs::remove_all(folder);
             const fs::path open = folder.parent_path() / "open";
             fs::create_directory(open);
             fs::permissions(open, fs::perms::all);
             fs::create_directory_symlink(open, folder);
         }},
        {"no runtime folder, umask 0277", std::nullopt, [&umaskBefore](const fs::path&) { umaskBefore = ::umask(0277); },
         [&umaskBefore] { ::umask(umaskBefore); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder base;
        fs::create_directories(base / "run");
        fs::create_directories(base / "elsewhere" / "run");
        fs::permissions(base / "run", fs::perms::owner_all);
        const testsupport::ScopedEnvironment tmpdir("TMPDIR", base.path().string());
        const std::optional<std::string> variable =
            c.runtime && c.runtime->starts_with('/') ? std::optional((base / c.runtime->substr(1)).string()) : c.runtime;
        const testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", variable);
        const fs::path named = base / "run" / "velmora-subtitles.socket";
        if (c.plant) {
            c.plant(named);
        }
        const mode_t planted = mode(named);
        const fs::path home = fs::current_path();

        ManualClock clock;
        fs::current_path(base.path());
        SingleInstance first(&SingleInstance::standardSocket, clock);
        std::vector<Documents> requests;
        const bool listening = first.listen([&requests](const Documents& documents) { requests.push_back(documents); });
        if (c.whileRunning) {
            c.whileRunning();
        }
        clock.advance(SingleInstance::socketCheckInterval);
        QApplication::processEvents();

        fs::current_path(base / "elsewhere");
        SingleInstance second(SingleInstance::standardSocket(), clock);
        fs::current_path(home);
        EXPECT_TRUE(listening);
        EXPECT_FALSE(second.listen([](const Documents&) {}));
        auto handed = std::async(std::launch::async, [&second] { return second.handOver({"/p/a.fcpxml"}, 10'000); });
        EXPECT_TRUE(
            windowstest::processEventsUntil([&handed] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(handed.get(), HandOver::confirmed);
        EXPECT_EQ(requests, std::vector<Documents>{{"/p/a.fcpxml"}});

        if (c.plant && std::string(c.name) != "a crashed instance's socket") {
            EXPECT_EQ(mode(named), planted); // still there, untouched
        }
        const fs::path folder = fs::path(first.socket().toStdString()).parent_path();
        EXPECT_EQ(mode(folder) & 07777, 0700u);
        EXPECT_TRUE(!fs::exists(base / "open") || fs::is_empty(base / "open"));
        EXPECT_EQ(mode(first.socket().toStdString()) & 0600, 0600u);
        first.close();
    }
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
    ManualClock clock;
    SingleInstance first{QString::fromStdString(path.string()), clock};
    std::vector<Documents> requests;
};

// A list sent in pieces is read whole and confirmed; a client that sends half a
// list and goes, or a list whose strings break off, asks for nothing.
TEST_F(SingleInstanceListenerTest, OnlyWholeListsAreConfirmedAndPassedOn)
{

    const QByteArray whole = handovertest::written({"/p/a.fcpxml", "/p/b.fcpxml"});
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
    const QByteArray whole = handovertest::written({"/p/a.fcpxml"});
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

// A count or a length beyond a message's bounds ends the connection at once, before
// the bytes it announces are waited for (or room is made for them).
TEST_F(SingleInstanceListenerTest, AMessageBeyondItsBoundsIsClosedAtItsFirstBytes)
{
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"a count of 0xFFFFFFF0", bigEndian(0xFFFFFFF0)},
        {"one document too many", bigEndian(HandOverMessage::maximumDocuments + 1)},
        {"a path of 0xFFFFFFF0 bytes", bigEndian(1) + bigEndian(0xFFFFFFF0)},
    };
    for (const auto& testCase : cases) {
        const int client = connectedClient(path);
        ASSERT_GE(client, 0);
        sendBytes(client, testCase.bytes);
        EXPECT_TRUE(closedUnanswered(client)) << testCase.label;
        ::close(client);
    }
    EXPECT_TRUE(requests.empty());
}

// A launch that stops sending, or never starts, is dropped after its time.
TEST_F(SingleInstanceListenerTest, ALaunchThatDoesNotSendItsListInTimeIsDropped)
{
    const QByteArray whole = handovertest::written({"/p/a.fcpxml"});
    const int idle = connectedClient(path);
    const int slow = connectedClient(path);
    ASSERT_GE(idle, 0);
    ASSERT_GE(slow, 0);
    sendBytes(slow, whole.left(3));
    ASSERT_TRUE(waitUntilRead(slow)); // both taken: the idle one first
    clock.advance(SingleInstance::launchTime - std::chrono::milliseconds(1));
    EXPECT_TRUE(isOpen(idle));
    EXPECT_TRUE(isOpen(slow));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(closedUnanswered(idle));
    EXPECT_TRUE(closedUnanswered(slow));
    ::send(slow, whole.constData() + 3, static_cast<std::size_t>(whole.size() - 3), MSG_NOSIGNAL);
    QApplication::processEvents();
    EXPECT_TRUE(requests.empty());
    ::close(idle);
    ::close(slow);
}

// Launches beyond the limit are closed at once; a real one tries again until a place frees.
TEST_F(SingleInstanceListenerTest, LaunchesBeyondTheLimitAreClosed)
{
    std::vector<int> clients;
    for (int i = 0; i < SingleInstance::maximumLaunches; ++i) {
        clients.push_back(connectedClient(path));
        ASSERT_GE(clients.back(), 0);
        sendBytes(clients.back(), QByteArray(1, '\0'));
    }
    ASSERT_TRUE(waitUntilRead(clients.back())); // all taken, in order
    const int extra = connectedClient(path);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedUnanswered(extra));
    ::close(extra);
    for (const int client : clients) EXPECT_TRUE(isOpen(client));

    SingleInstance second(QString::fromStdString(path.string()), clock);
    auto handedOver = std::async(std::launch::async, [&second] { return second.handOver({"/p/a.fcpxml"}, 30'000); });
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(windowstest::processEventsUntil([&waited] { return waited.elapsed() > 300; }));
    clock.advance(SingleInstance::launchTime);
    ASSERT_TRUE(windowstest::processEventsUntil(
        [&handedOver] { return handedOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(handedOver.get(), HandOver::confirmed);
    EXPECT_EQ(requests, (std::vector<Documents>{{"/p/a.fcpxml"}}));
    for (const int client : clients) ::close(client);
}

// A launch with more documents than a message holds hands over the first of them.
TEST_F(SingleInstanceListenerTest, AHandOverOfMoreDocumentsThanAMessageHoldsSendsTheFirst)
{
    Documents many;
    for (std::uint32_t i = 0; i < HandOverMessage::maximumDocuments + 10; ++i) many.emplace_back("/p/" + std::to_string(i) + ".fcpxml");
    SingleInstance second(QString::fromStdString(path.string()), clock);
    auto handedOver = std::async(std::launch::async, [&second, &many] { return second.handOver(many, 30'000); });
    ASSERT_TRUE(windowstest::processEventsUntil(
        [&handedOver] { return handedOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(handedOver.get(), HandOver::confirmed);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Documents(many.begin(), many.begin() + HandOverMessage::maximumDocuments));
}

// A running instance whose queue of connections is full (its main thread busy) still
// holds the socket: a later launch neither takes the socket over nor counts it absent.
TEST(SingleInstanceTest, AnInstanceTooBusyToTakeConnectionsIsNotTakenOver)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto path = folder / "socket";
    const int busy = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 0), 0);
    std::vector<int> queued;
    while (true) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ::close(client);
            break;
        }
        queued.push_back(client);
        ASSERT_LT(queued.size(), 100u);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ManualClock clock;
    SingleInstance second(QString::fromStdString(path.string()), clock);
    EXPECT_FALSE(second.listen([](const Documents&) {}));
    EXPECT_EQ(second.handOver({"/p/a.fcpxml"}, 200), HandOver::unanswered);
    // Still the busy instance's socket, not one bound anew.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    for (const int client : queued) ::close(client);
    ::close(busy);
}

// A running instance busy on this very thread holds the socket but cannot answer.
TEST_F(SingleInstanceListenerTest, AnInstanceThatDoesNotAnswerInTimeIsNotAbsent)
{
    SingleInstance second(QString::fromStdString(path.string()), clock);
    EXPECT_EQ(second.handOver({"/p/a.fcpxml"}, 200), HandOver::unanswered);
    EXPECT_FALSE(second.listen([](const Documents&) {}));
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
    ManualClock clock;
    SingleInstance second(QString::fromStdString(path.string()), clock);
    EXPECT_EQ(second.handOver({"/p/a.fcpxml"}, 0), HandOver::unanswered);
    ::close(silent);
}

// Run only as the second process of the test below.
TEST(SingleInstanceTest, DISABLED_SecondLaunch)
{
    windowstest::application();
    ManualClock clock;
    SingleInstance second(QString::fromLocal8Bit(std::getenv("VELMORA_TEST_SOCKET")), clock);
    Documents documents;
    if (const char* document = std::getenv("VELMORA_TEST_DOCUMENT"); document != nullptr && *document != '\0') {
        documents.emplace_back(document);
    }
    ASSERT_EQ(second.handOver(documents, 30'000), HandOver::confirmed);
}

TEST(SingleInstanceTest, ASecondProcessHandsItsDocumentsOver)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder / "socket").string());
    ManualClock clock;
    SingleInstance first(path, clock);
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
