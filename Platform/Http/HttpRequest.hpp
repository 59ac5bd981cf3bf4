#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// How long a transfer may wait. Tests shorten them; nothing waits forever.
struct HttpTimeouts {
    std::chrono::milliseconds connect{15'000};
    // A transfer that moves no byte for this long fails.
    std::chrono::milliseconds stall{60'000};
    // A whole transfer fails after the floor plus the time its body bound takes
    // at deadlineBytesPerSecond (a HEAD: the floor alone), so that a peer
    // trickling just fast enough never to stall still ends. A body without a
    // bound, or a rate of 0, has no overall deadline.
    std::chrono::milliseconds deadlineFloor{60'000};
    std::uint64_t deadlineBytesPerSecond = 100'000;

    friend bool operator==(const HttpTimeouts&, const HttpTimeouts&) = default;
};

// Bytes received so far and the announced length, when known.
using HttpProgressHandler = std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)>;

struct HttpRequest {
    enum class Method { get, head, post };

    inline static constexpr std::uint64_t defaultMaxBodyBytes = 32ull * 1024 * 1024;

    std::string url;
    Method method = Method::get;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with a POST.
    std::string body;
    // Sent as "Authorization: Bearer"; never logged, stored or put into an error,
    // and not forwarded when a redirect leads to another host.
    std::optional<std::string> bearerToken;
    HttpTimeouts timeouts;
    // A longer body is refused; absent: no bound (for files whose size the caller checks).
    std::optional<std::uint64_t> maxBodyBytes = defaultMaxBodyBytes;
    // A requested stop ends the transfer with platform::CancellationError.
    std::stop_token stopToken;
    HttpProgressHandler onProgress;
};

} // namespace platform
