#pragma once

// An HTTP server inside the test process, bound to 127.0.0.1 on a port the
// system picks, for tests of the HTTP clients. Suites that include this link
// PkgConfig::HTTPLIB themselves. Handlers that must hold a transfer open wait
// on the server's gate, which the destructor opens before stopping.

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackServer {
public:
    LoopbackServer()
    {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        // A client that went away fails a read or write at once, so generous
        // socket timeouts cost nothing; short ones dropped large bodies when a
        // loaded machine left the client unscheduled for a second. Only an
        // idle kept-alive connection is waited for when stopping: that stays short.
        server_.set_read_timeout(60, 0);
        server_.set_write_timeout(60, 0);
        server_.set_keep_alive_timeout(1);
    }
    ~LoopbackServer()
    {
        openGate();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Serves from now on. Routes are added before: the serving threads then
    // see them complete (and ThreadSanitizer sees that they do).
    void start()
    {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    [[nodiscard]] httplib::Server& server() noexcept { return server_; }
    [[nodiscard]] int port() const noexcept { return port_; }
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string url(const std::string& path) const { return base() + path; }

    // Called by a handler: blocks until the gate opens (or a minute passes,
    // so that a broken test cannot hang the run).
    void holdAtGate()
    {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    }
    // Called by the test: blocks until a handler waits at the gate.
    void waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_ > 0; });
    }
    void openGate()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace testsupport
