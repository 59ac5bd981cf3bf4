#include "VelmoraSubtitlesApp/Windows/SingleInstance.hpp"

#include "VelmoraSubtitlesApp/AppPaths.hpp"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

#include <cstdlib>

namespace velmora::app {
namespace {

constexpr char confirmation = '+';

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
    QLocalSocket socket;
    socket.connectToServer(socket_);
    if (!socket.waitForConnected(timeoutMilliseconds)) {
        return false;
    }
    QStringList paths;
    for (const auto& document : documents) {
        paths << QString::fromStdString(document.string());
    }
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds)) {
        return false;
    }
    // Confirmed only once the running instance read the whole list.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMilliseconds)) {
            return false;
        }
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == confirmation;
}

bool SingleInstance::listen(Request onRequest)
{
    onRequest_ = std::move(onRequest);
    server_ = new QLocalServer(this);
    // No access options: with them Qt renames a fresh socket over the path,
    // replacing a running instance's. A plain bind fails on an existing one,
    // which makes two simultaneous launches agree; the folder is the user's own.
    if (!server_->listen(socket_)) {
        // Someone answers: another instance runs. Nobody: a crashed one's socket.
        QLocalSocket probe;
        probe.connectToServer(socket_);
        if (probe.waitForConnected(1000)) {
            delete server_;
            server_ = nullptr;
            return false;
        }
        QLocalServer::removeServer(socket_);
        if (!server_->listen(socket_)) {
            delete server_;
            server_ = nullptr;
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                QDataStream stream(client);
                stream.startTransaction();
                QStringList paths;
                stream >> paths;
                if (!stream.commitTransaction()) {
                    return; // the rest is still on its way
                }
                client->putChar(confirmation);
                client->flush();
                std::vector<std::filesystem::path> documents;
                for (const QString& path : paths) {
                    documents.emplace_back(path.toStdString());
                }
                if (onRequest_) {
                    onRequest_(documents);
                }
            });
        }
    });
    return true;
}

void SingleInstance::close()
{
    if (server_ != nullptr) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
}

} // namespace velmora::app
