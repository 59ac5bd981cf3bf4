#pragma once

// The clients address the maker's servers over https only; the test servers
// speak plain http on 127.0.0.1. This client carries the clients' requests
// there and refuses any other address, so no test reaches the network.

#include "Platform/Http/CurlHttpClient.hpp"
#include "Platform/Http/HttpClient.hpp"

#include "tests/Support/LoopbackServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app::apptest {

class LoopbackHttpsClient final : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest& request) override { return curl_.send(toLoopback(request)); }
    platform::HttpResponse download(const platform::HttpRequest& request, const std::filesystem::path& file) override
    {
        return curl_.download(toLoopback(request), file);
    }

private:
    static platform::HttpRequest toLoopback(const platform::HttpRequest& request)
    {
        constexpr std::string_view loopback = "https://127.0.0.1:";
        if (!request.url.starts_with(loopback)) throw platform::HttpError::transportFailed(request.url, "not a loopback address");
        platform::HttpRequest copy = request;
        copy.url = "http://" + request.url.substr(std::string_view("https://").size());
        return copy;
    }

    platform::CurlHttpClient curl_;
};

// What a test server saw of one request.
struct ReceivedRequest {
    std::string body;
    std::string contentType;
    std::string userAgent;
    std::string accept;
};

// A loopback server with one route that records each request and answers
// with the response the test set (status 200 and an empty body at first).
// `holding` makes the route wait at the server's gate, for timeouts.
class RecordingServer {
public:
    enum class Method { get, post };

    RecordingServer(Method method, const std::string& path)
    {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
        if (method == Method::get) {
            server_.server().Get(path, handler);
        } else {
            server_.server().Post(path, handler);
        }
        server_.start();
    }

    // The value of a host setting that leads here.
    [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    void respond(int status, std::string body)
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    // Blocks until a request waits at the gate.
    void waitUntilHeld() { server_.waitUntilHeld(); }

    [[nodiscard]] std::vector<ReceivedRequest> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The most requests the server was answering at the same moment.
    [[nodiscard]] int mostAtOnce() const
    {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    [[nodiscard]] std::vector<std::string> bodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : received()) bodies.push_back(request.body);
        return bodies;
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        bool holding = false;
        {
            std::lock_guard lock(mutex_);
            mostAtOnce_ = std::max(mostAtOnce_, ++atOnce_);
            received_.push_back({request.body, request.get_header_value("Content-Type"), request.get_header_value("User-Agent"),
                                 request.get_header_value("Accept")});
            holding = holding_;
            response.status = status_;
            response.set_content(body_, "application/json");
        }
        if (holding) server_.holdAtGate();
        std::lock_guard lock(mutex_);
        --atOnce_;
    }

    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> received_;
    int status_ = 200;
    std::string body_;
    bool holding_ = false;
    int atOnce_ = 0;
    int mostAtOnce_ = 0;
    // Last: stopped before what its handlers use goes.
    testsupport::LoopbackServer server_;
};

} // namespace velmora::app::apptest
