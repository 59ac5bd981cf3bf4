#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"

#include "Platform/Foundation/EnvironmentFolders.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/HandOverMessage.hpp"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora::app {
namespace {

constexpr char confirmation = '+';
constexpr int kAcceptRetryMilliseconds = 200;
// Between attempts of a hand-over that the running instance closed unanswered.
constexpr std::chrono::milliseconds kHandOverRetry{100};

// A socket's address. A path too long for one (a deep $XDG_RUNTIME_DIR) is
// reached through its folder, opened here and named by /proc/self/fd: the
// socket stays where every launch looks for it. `folder` stays open while the
// address is used.
struct SocketAddress {
    sockaddr_un address{};
    std::optional<platform::FileDescriptor> folder;
};

// None when the path is empty, or too long for an address even through its folder.
std::optional<SocketAddress> addressOf(const QString& socket)
{
    QByteArray path = QFile::encodeName(socket);
    SocketAddress result;
    if (static_cast<std::size_t>(path.size()) >= sizeof result.address.sun_path) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0) {
            return std::nullopt;
        }
        const int folder = result.folder.emplace(::open(path.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)).get();
        if (folder < 0) {
            return std::nullopt;
        }
        path = "/proc/self/fd/" + QByteArray::number(folder) + path.mid(slash);
    }
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof result.address.sun_path) {
        return std::nullopt;
    }
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return result;
}

const sockaddr* generic(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A blocking socket whose connect, sends and receives each give up after `milliseconds`.
platform::FileDescriptor timedSocket(int milliseconds)
{
    milliseconds = std::max(milliseconds, 1); // zero would mean no limit at all
    platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() >= 0) {
        const timeval limit{.tv_sec = milliseconds / 1000, .tv_usec = (milliseconds % 1000) * 1000};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return socket;
}

bool connectTo(const platform::FileDescriptor& socket, const sockaddr_un& address)
{
    int result = 0;
    do {
        result = ::connect(socket.get(), generic(address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool sendAll(const platform::FileDescriptor& socket, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // No SIGPIPE when the other end has gone: the send just fails.
        const ssize_t count = ::send(socket.get(), bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += count;
    }
    return true;
}

// Whether what holds `address` is a socket a crashed instance left: a socket
// (a link is not followed) on which nobody listens. Only that may be removed:
// a file, a link, a named pipe or a folder there is not ours, and a socket that
// takes connections, keeps them waiting (a busy instance) or refuses them for
// another reason (its mode) is an instance's.
bool isStaleSocket(const sockaddr_un& address)
{
    struct stat status {};
    if (::lstat(address.sun_path, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return false;
    }
    const platform::FileDescriptor probe = timedSocket(1000);
    return probe.get() >= 0 && !connectTo(probe, address) && errno == ECONNREFUSED;
}

// One later launch: reads its list of documents, confirms it and passes it on.
class Launch final : public QObject {
public:
    Launch(int descriptor, Clock& clock, std::function<void(const std::vector<std::filesystem::path>&)> onDocuments, QObject* parent)
        : QObject(parent),
          descriptor_(descriptor),
          notifier_(descriptor, QSocketNotifier::Read, this),
          onDocuments_(std::move(onDocuments)),
          deadline_(clock.singleShot(SingleInstance::launchTime, [this] {
              if (readAvailable()) {
                  finish();
              }
          }))
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { (void)readAvailable(); });
    }

    ~Launch() override { deadline_.cancel(); }

    [[nodiscard]] bool isOpen() const { return descriptor_.get() >= 0; }

private:
    // Reads what has arrived; true while the launch waits for more of its message.
    bool readAvailable()
    {
        char chunk[4096];
        while (isOpen()) {
            const ssize_t count = ::recv(descriptor_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (count <= 0) {
                break; // ended before a whole list
            }
            const auto status = message_.read(QByteArrayView(chunk, count));
            if (status == HandOverMessage::Status::refused) {
                break;
            }
            if (status == HandOverMessage::Status::complete) {
                ::send(descriptor_.get(), &confirmation, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                const auto documents = message_.documents();
                const auto onDocuments = onDocuments_;
                finish();
                // Last: what the request does may close the instance, and this launch with it.
                onDocuments(documents);
                return false;
            }
        }
        finish();
        return false;
    }

    // Closes the connection now; the object goes once its notifier is done.
    void finish()
    {
        if (!isOpen()) {
            return;
        }
        deadline_.cancel();
        notifier_.setEnabled(false);
        ::close(descriptor_.release());
        deleteLater();
    }

    platform::FileDescriptor descriptor_;
    QSocketNotifier notifier_;
    std::function<void(const std::vector<std::filesystem::path>&)> onDocuments_;
    HandOverMessage message_;
    Timer deadline_;
};

} // namespace

SingleInstance::SingleInstance(QString socket, Clock& clock, QObject* parent) : SingleInstance([socket] { return socket; }, clock, parent)
{
}

SingleInstance::SingleInstance(Place place, Clock& clock, QObject* parent)
    : QObject(parent),
      place_(std::move(place)),
      socket_(place_()),
      clock_(clock)
{
}

SingleInstance::~SingleInstance() { close(); }

QString SingleInstance::standardSocket()
{
    // Relative, it would name another place from each working folder: ignored, as the XDG rules say.
    if (const auto runtime = platform::EnvironmentFolders::absoluteVariable("XDG_RUNTIME_DIR")) {
        const auto socket = *runtime / "velmora-subtitles.socket";
        struct stat status {};
        if (::lstat(socket.c_str(), &status) != 0 || S_ISSOCK(status.st_mode)) {
            return QString::fromStdString(socket.string());
        }
        // Not ours to remove, and no place to meet: every launch meets in the private folder instead.
        std::cerr << "Velmora Subtitles: " << socket.string()
                  << " — не сокет; сокет единственного экземпляра будет в личной временной папке\n";
    }
    return QString::fromStdString((AppPaths::temporaryFolder() / "instance.socket").string());
}

SingleInstance::HandOver SingleInstance::handOver(const std::vector<std::filesystem::path>& documents, int timeoutMilliseconds)
{
    const auto socketAddress = addressOf(socket_);
    if (!socketAddress) {
        return HandOver::noInstance;
    }
    const sockaddr_un& address = socketAddress->address;
    const QByteArray message = HandOverMessage::encode(documents);
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 1));
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            return HandOver::unanswered;
        }
        const platform::FileDescriptor socket = timedSocket(static_cast<int>(left.count()));
        if (socket.get() < 0) {
            return HandOver::noInstance;
        }
        if (!connectTo(socket, address)) {
            // EAGAIN: the instance's queue of connections stayed full; else nobody
            // listens (no socket, or one a crashed instance left).
            return errno == EAGAIN ? HandOver::unanswered : HandOver::noInstance;
        }
        if (!sendAll(socket, message)) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return HandOver::unanswered; // no room for the message in time
            }
        } else {
            // Confirmed only once the running instance read the whole list.
            char answer = 0;
            ssize_t count = 0;
            do {
                count = ::recv(socket.get(), &answer, 1, 0);
            } while (count < 0 && errno == EINTR);
            if (count == 1 && answer == confirmation) {
                return HandOver::confirmed;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return HandOver::unanswered;
            }
        }
        // Closed unanswered: the instance had launches enough, or is closing for a relaunch.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kHandOverRetry, left));
    }
}

bool SingleInstance::listen(Request onRequest)
{
    onRequest_ = std::move(onRequest);
    if (listening_ >= 0) {
        return true;
    }
    platform::FileDescriptor socket = bound(true);
    if (socket.get() < 0) {
        return false;
    }
    listening_ = socket.release();
    launches_ = new QObject(this);
    accepting_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, [this] { acceptLaunches(); });
    socketCheck_ = clock_.singleShot(socketCheckInterval, [this] { keepSocketInPlace(); });
    return true;
}

platform::FileDescriptor SingleInstance::bound(bool takeOverStale)
{
    const auto socketAddress = addressOf(socket_);
    if (!socketAddress) {
        return platform::FileDescriptor(-1);
    }
    const sockaddr_un& address = socketAddress->address;
    // Binding and listening are two steps: a launch that probed in between
    // would find a socket nobody listens on, take it for a crashed instance's
    // and put its own in its place, and both would run. Launches take turns
    // on the socket's folder (the user's own), each for a bind and a listen or
    // a probe: the next one finds the socket listening. Where the folder takes
    // no lock, launches go on without one.
    const std::filesystem::path socketPath(address.sun_path);
    const platform::FileDescriptor folder(::open(socketPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return platform::FileDescriptor(-1);
    }
    // The running instance binds again on its main thread, which never waits:
    // a folder another launch holds is tried again at the next check.
    const int operation = takeOverStale ? LOCK_EX : LOCK_EX | LOCK_NB;
    int locked = 0;
    while ((locked = ::flock(folder.get(), operation)) != 0 && errno == EINTR) {}
    if (locked != 0 && errno == EWOULDBLOCK) {
        return platform::FileDescriptor(-1);
    }
    platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return socket;
    }
    // A plain bind fails on an existing socket file, which makes two
    // simultaneous launches agree; the folder is the user's own.
    if (::bind(socket.get(), generic(address), sizeof address) != 0) {
        // Someone answers: another instance runs. Nobody: a crashed one's socket.
        if (errno != EADDRINUSE || !takeOverStale || !isStaleSocket(address)) {
            return platform::FileDescriptor(-1);
        }
        ::unlink(address.sun_path);
        if (::bind(socket.get(), generic(address), sizeof address) != 0) {
            return platform::FileDescriptor(-1);
        }
    }
    // Later launches must be able to connect: a umask such as 0277 leaves the
    // owner no right to write to it.
    ::chmod(address.sun_path, 0600);
    if (betweenBindAndListen_) {
        betweenBindAndListen_();
    }
    struct stat status {};
    if (::listen(socket.get(), SOMAXCONN) != 0 || ::lstat(address.sun_path, &status) != 0) {
        ::unlink(address.sun_path);
        return platform::FileDescriptor(-1);
    }
    socketFile_ = {status.st_dev, status.st_ino};
    return socket;
}

bool SingleInstance::holdsSocketFile() const
{
    const auto socketAddress = addressOf(socket_);
    struct stat status {};
    return socketAddress && ::lstat(socketAddress->address.sun_path, &status) == 0 && S_ISSOCK(status.st_mode) &&
           std::pair(status.st_dev, status.st_ino) == socketFile_;
}

void SingleInstance::keepSocketInPlace()
{
    if (listening_ < 0) {
        return;
    }
    if (!holdsSocketFile()) {
        // Removed under the running instance (a cleaner of /tmp took the private
        // folder with it, and maybe someone planted a link at its name): later
        // launches would find no one and run beside it. Bound again where they
        // look now, chosen as a start chooses (the private folder made anew, or
        // the one beside a name taken meanwhile), never through what holds the
        // old place; the connections waiting on the old socket are still read.
        try {
            socket_ = place_();
        } catch (const std::filesystem::filesystem_error&) {
            // No private folder can be made now: tried again later.
            socket_.clear();
        }
        platform::FileDescriptor socket = bound(false);
        if (socket.get() >= 0) {
            delete accepting_;
            ::close(listening_);
            listening_ = socket.release();
            accepting_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
            connect(accepting_, &QSocketNotifier::activated, this, [this] { acceptLaunches(); });
        }
    }
    socketCheck_ = clock_.singleShot(socketCheckInterval, [this] { keepSocketInPlace(); });
}

void SingleInstance::acceptLaunches()
{
    while (true) {
        const int launch = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (launch < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the waiting launch would wake the
                // notifier at once, again and again. Try later.
                accepting_->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMilliseconds, accepting_, [notifier = accepting_] { notifier->setEnabled(true); });
            }
            return;
        }
        const auto open =
            std::ranges::count_if(launches_->children(), [](const QObject* child) { return static_cast<const Launch*>(child)->isOpen(); });
        if (open >= maximumLaunches) {
            ::close(launch);
            continue;
        }
        new Launch(
            launch, clock_,
            [this](const std::vector<std::filesystem::path>& documents) {
                if (onRequest_) {
                    onRequest_(documents);
                }
            },
            launches_);
    }
}

void SingleInstance::close()
{
    if (listening_ < 0) {
        return;
    }
    socketCheck_.cancel();
    // Free for the next instance (a relaunch binds it next) before the socket
    // closes: one that probed in between would take it over and lose it here.
    // Only while it is this instance's socket: another may hold the name by now.
    if (const auto socketAddress = addressOf(socket_); socketAddress && holdsSocketFile()) {
        ::unlink(socketAddress->address.sun_path);
    }
    delete accepting_;
    accepting_ = nullptr;
    ::close(listening_);
    listening_ = -1;
    // Launches not yet confirmed see the end and report a failed hand-over.
    delete launches_;
    launches_ = nullptr;
}

} // namespace velmora::app
