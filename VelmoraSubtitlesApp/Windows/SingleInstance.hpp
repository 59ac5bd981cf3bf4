#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace velmora::app {

// One running application per user: the first launch listens on a per-user
// local socket; a later one hands its documents (maybe none) over and exits.
// The running instance treats each hand-over as a reopen plus those documents.
// A socket left by a crashed instance is taken over. Main thread.
//
// The socket is the system's own (AF_UNIX), watched by a QSocketNotifier:
// QLocalServer would bring Qt Network and the nine libraries it loads into
// every start for one socket.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    using Request = std::function<void(const std::vector<std::filesystem::path>& documents)>;

    // `socket`: a full socket path (see standardSocket()).
    explicit SingleInstance(QString socket, QObject* parent = nullptr);
    ~SingleInstance() override;

    // In $XDG_RUNTIME_DIR when set, else in the user's private temporary folder.
    [[nodiscard]] static QString standardSocket();

    // Hands the documents to a running instance; true once it confirmed them.
    [[nodiscard]] bool handOver(const std::vector<std::filesystem::path>& documents, int timeoutMilliseconds = 5000);
    // Becomes the running instance; false when another one answers on the socket.
    [[nodiscard]] bool listen(Request onRequest);
    // Stops listening (before a relaunch, so the new instance takes over).
    void close();
    // Whether this process is the running instance.
    [[nodiscard]] bool isListening() const noexcept { return listening_ >= 0; }

private:
    void acceptLaunches();

    QString socket_;
    int listening_ = -1;
    QSocketNotifier* accepting_ = nullptr;
    // The launches being read; closing drops them, unconfirmed.
    QObject* launches_ = nullptr;
    Request onRequest_;
};

} // namespace velmora::app
