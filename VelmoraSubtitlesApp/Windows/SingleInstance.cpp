#include "VelmoraSubtitlesApp/Windows/SingleInstance.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace velmora::app {
namespace {

constexpr char confirmation = '+';
constexpr int kAcceptRetryMilliseconds = 200;

// None when the path is empty or too long for a socket address.
std::optional<sockaddr_un> addressOf(const QString& socket)
{
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return address;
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

// Someone listens at `address`: the connection is queued within a second.
bool answers(const sockaddr_un& address)
{
    const platform::FileDescriptor probe = timedSocket(1000);
    return probe.get() >= 0 && connectTo(probe, address);
}

// One later launch: reads its list of documents, confirms it and passes it on.
class Launch final : public QObject {
public:
    Launch(int descriptor, std::function<void(const std::vector<std::filesystem::path>&)> onDocuments, QObject* parent)
        : QObject(parent),
          descriptor_(descriptor),
          notifier_(descriptor, QSocketNotifier::Read, this),
          onDocuments_(std::move(onDocuments))
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }

private:
    void readAvailable()
    {
        bool ended = false;
        char chunk[4096];
        while (true) {
            const ssize_t count = ::recv(descriptor_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (count > 0) {
                received_.append(chunk, count);
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                ended = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
        }
        std::optional<std::vector<std::filesystem::path>> documents;
        if (!confirmed_) {
            QDataStream stream(received_);
            stream.startTransaction();
            QStringList paths;
            stream >> paths;
            if (stream.commitTransaction()) { // else the rest is still on its way
                confirmed_ = true;
                ::send(descriptor_.get(), &confirmation, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                documents.emplace();
                for (const QString& path : paths) {
                    documents->emplace_back(path.toStdString());
                }
            }
        }
        if (ended) {
            notifier_.setEnabled(false);
            deleteLater();
        }
        if (documents) {
            // Last: what the request does may close the instance, and this launch with it.
            const auto onDocuments = onDocuments_;
            onDocuments(*documents);
        }
    }

    platform::FileDescriptor descriptor_;
    QSocketNotifier notifier_;
    std::function<void(const std::vector<std::filesystem::path>&)> onDocuments_;
    QByteArray received_;
    bool confirmed_ = false;
};

} // namespace

SingleInstance::SingleInstance(QString socket, QObject* parent) : QObject(parent), socket_(std::move(socket)) {}

SingleInstance::~SingleInstance() { close(); }

QString SingleInstance::standardSocket()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return QString::fromStdString((std::filesystem::path(runtime) / "velmora-subtitles.socket").string());
    }
    return QString::fromStdString((AppPaths::temporaryFolder() / "instance.socket").string());
}

bool SingleInstance::handOver(const std::vector<std::filesystem::path>& documents, int timeoutMilliseconds)
{
    const auto address = addressOf(socket_);
    if (!address) {
        return false;
    }
    const platform::FileDescriptor socket = timedSocket(timeoutMilliseconds);
    if (socket.get() < 0 || !connectTo(socket, *address)) {
        return false;
    }
    QStringList paths;
    for (const auto& document : documents) {
        paths << QString::fromStdString(document.string());
    }
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    if (!sendAll(socket, message)) {
        return false;
    }
    // Confirmed only once the running instance read the whole list.
    char answer = 0;
    ssize_t count = 0;
    do {
        count = ::recv(socket.get(), &answer, 1, 0);
    } while (count < 0 && errno == EINTR);
    return count == 1 && answer == confirmation;
}

bool SingleInstance::listen(Request onRequest)
{
    onRequest_ = std::move(onRequest);
    const auto address = addressOf(socket_);
    if (!address || listening_ >= 0) {
        return listening_ >= 0;
    }
    platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return false;
    }
    // A plain bind fails on an existing socket file, which makes two
    // simultaneous launches agree; the folder is the user's own.
    if (::bind(socket.get(), generic(*address), sizeof *address) != 0) {
        // Someone answers: another instance runs. Nobody: a crashed one's socket.
        if (errno != EADDRINUSE || answers(*address)) {
            return false;
        }
        ::unlink(address->sun_path);
        if (::bind(socket.get(), generic(*address), sizeof *address) != 0) {
            return false;
        }
    }
    if (::listen(socket.get(), SOMAXCONN) != 0) {
        ::unlink(address->sun_path);
        return false;
    }
    listening_ = socket.release();
    launches_ = new QObject(this);
    accepting_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, [this] { acceptLaunches(); });
    return true;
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
        new Launch(
            launch,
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
    // Free for the next instance (a relaunch binds it next) before the socket
    // closes: one that probed in between would take it over and lose it here.
    if (const auto address = addressOf(socket_)) {
        ::unlink(address->sun_path);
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
