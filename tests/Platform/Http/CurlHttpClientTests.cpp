/*
 * Runs the HTTP client against a server on the loopback interface, so that real sockets,
 * redirects, stalls and broken transfers are exercised without a network. The fixture registers
 * its routes, starts the server and gives each test a client and a temporary folder. A test builds
 * a request with get, adjusts bounds, timeouts or callbacks, and passes it to send, which returns
 * the body, or to download, which writes it to a file. Failures are caught by a helper and
 * compared by their kind.
 */
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Http/CurlHttpClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "tests/Support/LoopbackServer.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testsupport::LoopbackServer;
using testsupport::readFile;
using testsupport::TemporaryFolder;

// A recognisable value, so that a search of the error messages can find it.
constexpr const char* secretToken = "hf_secret_token_value";

// The error that the call fails with; a failed expectation when it succeeds.
template <typename Call>
HttpError failureOf(Call&& call)
{
    try {
        call();
    } catch (const HttpError& error) {
        return error;
    }
    ADD_FAILURE() << "no HttpError";
    // ADD_FAILURE records the failure but does not leave the function, so a value still has to be
    // returned.
    return HttpError::transportFailed("", "none");
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    CurlHttpClientTest()
    {
        auto& server = loopback.server();
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            // The quotes are part of an ETag's value and have to reach the caller unchanged.
            res.set_header("ETag", "\"v1\"");
            res.set_content("hello", "text/plain");
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // The content type and the body are joined by "|", so one comparison checks both.
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        server.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Authorization"), "text/plain");
        });
        // Redirects carry a body of their own, which must not end up in the response.
        server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
            res.set_content("Found. Redirecting to /hello", "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("boom", "text/plain");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
        server.Get("/big-unannounced", [](const httplib::Request&, httplib::Response& res) {
            // A chunked response has no Content-Length, so the client can learn that these 4 x
            // 1024 = 4096 bytes are too many only by counting them as they arrive.
            res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                const std::string chunk(1024, 'y');
                for (int i = 0; i < 4; ++i) sink.write(chunk.data(), chunk.size());
                sink.done();
                return true;
            });
        });
        // Announces 1000 bytes, sends 500, then drops the connection.
        server.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The provider is called again for the rest, now with offset 500; returning false
                // then breaks off the response.
                if (offset > 0) return false;
                const std::string half(500, 'z');
                sink.write(half.data(), half.size());
                return true;
            });
        });
        // Reads the request and never answers until the gate opens.
        server.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            loopback.holdAtGate();
            res.set_content("late", "text/plain");
        });
        // Sends part of its body, then stalls until the gate opens.
        server.Get("/stalling", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2000, "application/octet-stream", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::string part(1000, 's');
                // The first call has offset 0 and sends 1000 bytes at once. The second has offset
                // 1000 and waits at the gate, so the client already holds half of the body when
                // the stall begins.
                if (offset > 0) loopback.holdAtGate();
                sink.write(part.data(), part.size());
                return true;
            });
        });
        // One byte every 20 ms: never a stall, and no end for a minute (a bound
        // so that a client without a deadline fails instead of hanging the run).
        server.Get("/trickling", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes sent so far: 3000 bytes at 20 ms each make 60
                // seconds.
                if (offset >= 3000) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write("t", 1);
            });
        });
        // The server starts last, when the routes are complete, so no request can meet a
        // half-filled table.
        loopback.start();
    }

    // Sets only the URL; the other fields keep their defaults until a test changes them.
    HttpRequest get(const std::string& path) const
    {
        HttpRequest request;
        request.url = loopback.url(path);
        return request;
    }

    LoopbackServer loopback;
    CurlHttpClient client;
    TemporaryFolder folder;
};

TEST_F(CurlHttpClientTest, GetReturnsBodyStatusAndLowerCaseHeaders)
{
    const HttpResponse response = client.send(get("/hello"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.bodyBytes, 5u);
    // The server sent the name as "ETag", and the lookup uses lower case.
    EXPECT_EQ(response.header("etag"), "\"v1\"");
    EXPECT_EQ(response.contentLength(), 5u);
}

TEST_F(CurlHttpClientTest, PostSendsBodyAndHeaders)
{
    HttpRequest request = get("/echo");
    request.method = HttpRequest::Method::post;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"event":"launch"})";
    EXPECT_EQ(client.send(request).body, R"(application/json|{"event":"launch"})");
}

TEST_F(CurlHttpClientTest, HeadReadsHeadersWithoutBody)
{
    HttpRequest request = get("/hello");
    request.method = HttpRequest::Method::head;
    // The bound is for bodies: a HEAD of a large file announces its length and sends none.
    request.maxBodyBytes = 1;
    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.body, "");
    // The 5 comes from the announced header, as no body was received; with the bound of 1 it would
    // be refused if announced lengths were checked for HEAD too.
    EXPECT_EQ(response.contentLength(), 5u);
    EXPECT_EQ(response.header("etag"), "\"v1\"");
}

TEST_F(CurlHttpClientTest, FollowsRedirects)
{
    const HttpResponse response = client.send(get("/redirect"));
    // The body holds only the final answer: the redirect's own text is dropped and not put in
    // front of it.
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.header("etag"), "\"v1\"");
}

TEST_F(CurlHttpClientTest, SendsTheBearerToken)
{
    HttpRequest request = get("/auth");
    request.bearerToken = secretToken;
    EXPECT_EQ(client.send(request).body, std::string("Bearer ") + secretToken);
}

TEST_F(CurlHttpClientTest, FailedStatusesFailAndWriteNoBody)
{
    // The statuses are written as long so that they compare with the error's status without a sign
    // or width mismatch.
    for (const auto& [path, status] : {std::pair{"/missing", 404L}, std::pair{"/broken", 500L}}) {
        const fs::path file = folder / "body";
        const HttpError error = failureOf([&] { client.download(get(path), file); });
        EXPECT_EQ(error.kind(), HttpError::Case::badStatus) << path;
        EXPECT_EQ(error.status(), status) << path;
        // The error bodies "not here" and "boom" must not end up in the file, where they could
        // pass for the downloaded content.
        EXPECT_EQ(readFile(file), "") << path;
    }
}

TEST_F(CurlHttpClientTest, RefusesBodiesOverTheBound)
{
    // The first path announces its 4096 bytes and the second does not, so the bound is tested
    // against a declared length and against a running count.
    for (const char* path : {"/big", "/big-unannounced"}) {
        HttpRequest request = get(path);
        request.maxBodyBytes = 1000;
        EXPECT_EQ(failureOf([&] { client.send(request); }).kind(), HttpError::Case::bodyTooLarge) << path;
        // The bound is inclusive: 4096 bytes pass at 4096. The same client is used again, so a
        // refused transfer must not spoil the next one.
        request.maxBodyBytes = 4096;
        EXPECT_EQ(client.send(request).body.size(), 4096u) << path;
    }
}

// 500 of the 1000 announced bytes arrive before the connection drops; a short body has to be an
// error and not a shorter file.
TEST_F(CurlHttpClientTest, TruncatedBodyFails) { EXPECT_THROW(client.download(get("/truncated"), folder / "part"), HttpError); }

TEST_F(CurlHttpClientTest, ServerThatNeverAnswersTimesOut)
{
    HttpRequest request = get("/silent");
    // The route sends nothing while the gate is shut, so one second without data ends the wait.
    request.timeouts.stall = std::chrono::seconds(1);
    EXPECT_EQ(failureOf([&] { client.send(request); }).kind(), HttpError::Case::timedOut);
}

TEST_F(CurlHttpClientTest, StallInTheMiddleOfABodyTimesOut)
{
    HttpRequest request = get("/stalling");
    // Here the headers and 1000 bytes have already arrived, so the stall limit has to hold during
    // the body too, not just while waiting for an answer.
    request.timeouts.stall = std::chrono::seconds(1);
    EXPECT_EQ(failureOf([&] { client.download(request, folder / "stalled"); }).kind(), HttpError::Case::timedOut);
}

TEST_F(CurlHttpClientTest, BodyTricklingPastTheDeadlineTimesOut)
{
    HttpRequest request = get("/trickling");
    // Only the deadline can end this transfer: bytes keep moving, and at this
    // rate the body bound adds nothing to the floor.
    request.timeouts.stall = std::chrono::hours(1);
    request.timeouts.deadlineFloor = std::chrono::milliseconds(300);
    request.timeouts.deadlineBytesPerSecond = std::numeric_limits<std::uint64_t>::max();
    // At one byte every 20 ms, about 15 bytes fit into the 300 ms. Both ways of receiving a body
    // have to keep the deadline.
    EXPECT_EQ(failureOf([&] { client.send(request); }).kind(), HttpError::Case::timedOut);
    EXPECT_EQ(failureOf([&] { client.download(request, folder / "trickled"); }).kind(), HttpError::Case::timedOut);
}

TEST_F(CurlHttpClientTest, StopRequestCancelsAWaitingTransfer)
{
    std::stop_source stop;
    // The stop is requested only once the server is held at the gate, so it meets a transfer that
    // is waiting for data and not one that has yet to begin. The stop source is declared before
    // the thread, which uses it by reference, and so outlives it.
    std::jthread canceller([&] {
        loopback.waitUntilHeld();
        stop.request_stop();
    });
    HttpRequest request = get("/stalling");
    request.stopToken = stop.get_token();
    EXPECT_THROW(client.download(request, folder / "cancelled"), CancellationError);
}

// A loopback listener whose accept queue is full and never drained: the
// system drops further connection attempts, so a connect never completes.
class FullListener {
public:
    // The address starts with port 0, so bind picks a free port, and getsockname writes that port
    // back into the address. This has to come before the connect below, which uses the same
    // address.
    FullListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // With a backlog of 0, Linux still queues one connection. This socket takes that place and
        // stays open, as nothing here calls accept.
        queued_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(queued_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~FullListener()
    {
        ::close(queued_);
        ::close(listener_);
    }
    // A copy would close the same two descriptors a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    [[nodiscard]] int port() const noexcept { return port_; }

private:
    int listener_ = -1;
    int queued_ = -1;
    int port_ = 0;
};

TEST_F(CurlHttpClientTest, ConnectThatNeverCompletesTimesOut)
{
    FullListener full;
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(full.port()) + "/x";
    request.timeouts.connect = std::chrono::milliseconds(500);
    // Only the connect timeout can end this transfer.
    request.timeouts.stall = std::chrono::hours(1);
    EXPECT_EQ(failureOf([&] { client.send(request); }).kind(), HttpError::Case::timedOut);
}

TEST_F(CurlHttpClientTest, ConnectionRefusedIsATransportFailure)
{
    HttpRequest request;
    // Nothing listens on this port, so the system refuses at once; the error has to differ from
    // the timeout of a connect that gets no reply.
    request.url = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/x";
    EXPECT_EQ(failureOf([&] { client.send(request); }).kind(), HttpError::Case::transportFailed);
}

TEST_F(CurlHttpClientTest, TokenAppearsInNoError)
{
    HttpRequest missing = get("/missing");
    HttpRequest tooLarge = get("/big");
    tooLarge.maxBodyBytes = 10;
    HttpRequest silent = get("/silent");
    silent.timeouts.stall = std::chrono::seconds(1);
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/x";
    // The four requests fail in different ways: by status, by size, by timeout and by a refused
    // connection. The loop works on copies, so the token is set in one place for the four of them.
    for (HttpRequest request : {missing, tooLarge, silent, refused}) {
        request.bearerToken = secretToken;
        // The text is copied into a string because the error is a temporary that ends with this
        // statement, and what() would then point to freed memory.
        const std::string message = failureOf([&] { client.send(request); }).what();
        EXPECT_EQ(message.find(secretToken), std::string::npos) << message;
        // The message has to name the URL, so an empty text cannot pass the token check above.
        EXPECT_NE(message.find(request.url), std::string::npos) << message;
    }
}

TEST_F(CurlHttpClientTest, ProgressHandlerExceptionEndsTheTransferAndPassesOn)
{
    HttpRequest request = get("/stalling");
    request.onProgress = [](std::uint64_t received, std::optional<std::uint64_t>) {
        // Calls that report 0 bytes are let through, so the exception comes in the middle of the
        // body, while the server then waits at its gate. It has to reach the caller with its own
        // type and not as an HttpError.
        if (received > 0) throw std::logic_error("handler gave up");
    };
    EXPECT_THROW(client.download(request, folder / "given-up"), std::logic_error);
}

TEST_F(CurlHttpClientTest, DownloadStreamsIntoTheFileAndReportsProgress)
{
    std::uint64_t lastReceived = 0;
    HttpRequest request = get("/big");
    // Without a value there is no bound on the size of the body.
    request.maxBodyBytes = std::nullopt;
    request.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t>) { lastReceived = received; };
    const HttpResponse response = client.download(request, folder / "big");
    // A download leaves the body empty, since the bytes went to the file; bodyBytes still counts
    // them.
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.bodyBytes, 4096u);
    EXPECT_EQ(readFile(folder / "big"), std::string(4096, 'x'));
    // The last report has to cover the complete body, so a progress display can reach its end.
    EXPECT_EQ(lastReceived, 4096u);
}

} // namespace
} // namespace platform
