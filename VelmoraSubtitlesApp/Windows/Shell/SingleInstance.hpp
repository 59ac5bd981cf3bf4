#pragma once

#include "Platform/Foundation/FileDescriptor.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace velmora::app {

// One running application per user: the first launch listens on a per-user
// local socket; a later one hands its documents (maybe none) over and exits.
// The running instance treats each hand-over as a reopen plus those documents.
// A socket left by a crashed instance is taken over; nothing else at its place
// is ever removed. Main thread.
//
// The socket is the system's own (AF_UNIX), watched by a QSocketNotifier:
// QLocalServer would bring Qt Network and the nine libraries it loads into
// every start for one socket. Whatever connects costs the running instance
// little: a message is bounded (HandOverMessage), a launch that has not sent
// it within a few seconds of `clock` time is dropped, and launches beyond a
// few at once are closed at once (a real one tries again).
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    using Request = std::function<void(const std::vector<std::filesystem::path>& documents)>;

    enum class HandOver {
        confirmed,
        // Nobody holds the socket: this launch may be the running instance.
        noInstance,
        // A running instance holds the socket but took no documents in time:
        // it is busy, and a second instance would open them twice.
        unanswered,
    };

    // A launch sends its whole message at once: one that has not within this
    // time is stuck, or no launch at all.
    static constexpr std::chrono::milliseconds launchTime{5000};
    // Launches read at once; one more is closed at once.
    static constexpr int maximumLaunches = 16;
    // How often the running instance makes sure its socket is still where
    // launches look for it, and binds it there again when it is not.
    static constexpr std::chrono::milliseconds socketCheckInterval{2000};

    // Where launches look for the socket: a full socket path. Asked again
    // before binding it anew, so that the running instance binds where a
    // start would look then.
    using Place = std::function<QString()>;

    // At a fixed place, a full socket path.
    SingleInstance(QString socket, Clock& clock, QObject* parent = nullptr);
    // At the place `place` gives (the application's: standardSocket).
    SingleInstance(Place place, Clock& clock, QObject* parent = nullptr);
    ~SingleInstance() override;

    // In $XDG_RUNTIME_DIR when it names an absolute folder, else in the user's
    // private temporary folder; there too when something that is not a socket
    // holds the name in $XDG_RUNTIME_DIR (it is left alone, with a line on
    // standard error). A path too long for a socket address is reached through
    // its folder.
    [[nodiscard]] static QString standardSocket();

    // Hands the documents to a running instance within the time given, trying
    // again while it closes the connection unanswered (at its limit of
    // launches). As many documents as a message holds go, from the first.
    [[nodiscard]] HandOver handOver(const std::vector<std::filesystem::path>& documents, int timeoutMilliseconds = 5000);
    // Becomes the running instance; false when another one holds the socket.
    [[nodiscard]] bool listen(Request onRequest);
    // Stops listening (before a relaunch, so the new instance takes over).
    void close();
    // Whether this process is the running instance.
    [[nodiscard]] bool isListening() const noexcept { return listening_ >= 0; }
    [[nodiscard]] const QString& socket() const noexcept { return socket_; }

private:
    void acceptLaunches();
    // A socket bound and listening at socket_, its file noted; -1 when none.
    // `takeOverStale` (a start): a crashed instance's socket there is removed
    // first, and the bind waits its turn on the folder; without it (the
    // running instance) a folder another launch holds gives -1.
    platform::FileDescriptor bound(bool takeOverStale);
    // Whether the file at socket_ is still the one this instance bound.
    [[nodiscard]] bool holdsSocketFile() const;
    void keepSocketInPlace();

    Place place_;
    QString socket_;
    Clock& clock_;
    int listening_ = -1;
    QSocketNotifier* accepting_ = nullptr;
    // The device and inode of the socket file bound.
    std::pair<dev_t, ino_t> socketFile_{};
    Timer socketCheck_;
    // The launches being read; closing drops them, unconfirmed.
    QObject* launches_ = nullptr;
    Request onRequest_;
    // Runs between a bind and its listen (where a test's other launch comes in).
    std::function<void()> betweenBindAndListen_;

    friend struct SingleInstanceTestAccess;
};

} // namespace velmora::app
