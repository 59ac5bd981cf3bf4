/*
 * Runs one HTTP transfer through libcurl's easy interface on the calling thread and turns its
 * outcome into an HttpResponse or an exception. send() and download() differ in the sink they give
 * perform(), which sets up a Transfer, has configure() hand it to the callbacks and starts curl.
 * The callbacks note failures in the Transfer and return a value that makes curl stop; perform()
 * and fail() then combine those notes with curl's result code to choose the error. Body bytes
 * reach the sink only for a 2xx status and within the limit.
 */
#include "Platform/Http/CurlHttpClient.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/SharedLibraries.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// Takes each piece of a successful body with the response's status.
using Sink = std::function<bool(long status, const char* data, std::size_t size)>;

// What the callbacks learn during one transfer.
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* handle = nullptr;
    Sink sink;
    HttpResponse response;
    // Body bytes the sink has accepted so far; a refused piece is not counted.
    std::uint64_t received = 0;
    // The stall rule: the last moment bytes moved either way, and how many had.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    // The sum of bytes downloaded and uploaded at its last change.
    curl_off_t lastMoved = 0;
    bool stalled = false;
    bool tooLarge = false;
    bool refusedStatus = false;
    bool sinkFailed = false;
    // An exception of the caller's code in a callback, held while curl unwinds
    // (it must not cross curl's C frames) and rethrown after.
    std::exception_ptr callbackFailure;
};

bool isSuccess(long status) { return status >= 200 && status < 300; }

// The overall deadline of the request in milliseconds, 0 for none (curl's "no timeout").
long deadlineMilliseconds(const HttpRequest& request)
{
    const HttpTimeouts& timeouts = request.timeouts;
    const bool head = request.method == HttpRequest::Method::head;
    // Without a rate, or with a body of unknown bound, there is nothing to derive a deadline from,
    // and the stall rule alone ends a dead transfer. A HEAD needs no bound, as its deadline is the
    // floor alone.
    if (timeouts.deadlineBytesPerSecond == 0 || (!head && !request.maxBodyBytes)) return 0;
    const std::uint64_t bound = head ? 0 : *request.maxBodyBytes;
    // The floor plus the time the largest allowed body takes at the given rate: a floor of 30000
    // ms, a bound of 10000000 bytes and 1000000 bytes per second give 30000 + 10000 = 40000 ms.
    const long double milliseconds = static_cast<long double>(timeouts.deadlineFloor.count()) +
                                     static_cast<long double>(bound) * 1000.0L / static_cast<long double>(timeouts.deadlineBytesPerSecond);
    // Saturates instead of overflowing; at least 1 ms, as 0 would mean none.
    constexpr auto largest = static_cast<long double>(std::numeric_limits<long>::max());
    return milliseconds >= largest ? std::numeric_limits<long>::max() : std::max(1L, static_cast<long>(milliseconds));
}

// Returning a count other than the one given makes curl stop with a write error. That code is the
// same for each refusal here, so a flag or the held exception tells fail() and perform() which one
// it was.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // The body of a refused response is never stored.
    if (!isSuccess(status)) {
        transfer.refusedStatus = true;
        return 0;
    }
    const auto& limit = transfer.request->maxBodyBytes;
    // Counts what really arrives, as a body may come without an announced length. With a limit of
    // 100 and 90 bytes received, a piece of 20 is refused whole.
    if (limit && transfer.received + bytes > *limit) {
        transfer.tooLarge = true;
        return 0;
    }
    try {
        if (!transfer.sink(status, data, bytes)) {
            transfer.sinkFailed = true;
            return 0;
        }
    } catch (...) {
        transfer.callbackFailure = std::current_exception();
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Each response of a redirect chain starts anew; the last one stays.
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Names are stored in lower case, so lookups must use lower case too. A header sent twice
    // keeps its last value.
    transfer.response.headers[name] = trimmed(line.substr(colon + 1));
    return bytes;
}

// curl calls this at least once a second, also while nothing arrives.
int onProgress(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(context);
    // Any nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK; with stalled unset,
    // fail() takes that for a cancellation.
    if (transfer.request->stopToken.stop_requested()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != transfer.lastMoved) {
        transfer.lastMoved = downloaded + uploaded;
        transfer.lastActivity = now;
    } else if (now - transfer.lastActivity >= transfer.request->timeouts.stall) {
        // curl's own low-speed rule averages over several seconds and would fire late.
        transfer.stalled = true;
        return 1;
    }
    if (transfer.request->onProgress) {
        std::optional<std::uint64_t> expected;
        // curl reports a total of 0 while the length is unknown, so expected stays empty then.
        if (downloadTotal > 0) expected = static_cast<std::uint64_t>(downloadTotal);
        try {
            transfer.request->onProgress(static_cast<std::uint64_t>(downloaded), expected);
        } catch (...) {
            transfer.callbackFailure = std::current_exception();
            return 1;
        }
    }
    return 0;
}

struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void configure(CURL* handle, const HttpRequest& request, Transfer& transfer, curl_slist* headers, char* errorBuffer)
{
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts, which would affect other threads of the
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, deadlineMilliseconds(request));
    // A HEAD announces the length of a body it does not send; only bodies are bounded.
    if (request.maxBodyBytes && request.method != HttpRequest::Method::head) {
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
    }
    if (request.bearerToken) {
        // Credentials set this way go to the first host only, never across a redirect to another.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, request.bearerToken->c_str());
    }
    switch (request.method) {
    case HttpRequest::Method::get: break;
    case HttpRequest::Method::head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    case HttpRequest::Method::post:
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // curl keeps this pointer instead of copying the body, so the request must stay unchanged
        // until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        break;
    }
    // The list is not copied either; perform() owns it until the transfer is over.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // curl leaves progress calls off by default, and without them neither cancellation nor the
    // stall rule would work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
}

// Codes that name their own cause are settled first, then the flags onBody left, and what remains
// is a transport failure. The response status must already be filled in, as badStatus reports it.
[[noreturn]] void fail(const HttpRequest& request, const Transfer& transfer, CURLcode code, const char* errorBuffer,
                       const std::filesystem::path& file)
{
    const std::uint64_t limit = request.maxBodyBytes.value_or(0);
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        if (!transfer.stalled) throw CancellationError();
        throw HttpError::timedOut(request.url);
    case CURLE_OPERATION_TIMEDOUT: throw HttpError::timedOut(request.url);
    case CURLE_FILESIZE_EXCEEDED: throw HttpError::bodyTooLarge(request.url, limit);
    default: break;
    }
    if (transfer.refusedStatus) throw HttpError::badStatus(request.url, transfer.response.status);
    if (transfer.tooLarge) throw HttpError::bodyTooLarge(request.url, limit);
    if (transfer.sinkFailed) throw HttpError::fileWriteFailed(request.url, file.string());
    // curl does not write a detailed message for every error; the general text for the code stands
    // in when the buffer is empty.
    const std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    throw HttpError::transportFailed(request.url, detail);
}

HttpResponse perform(const HttpRequest& request, Sink sink, const std::filesystem::path& file = {})
{
    std::unique_ptr<CURL, HandleDeleter> handle;
    try {
        // libcurl is opened and set up by the first transfer, not at start.
        static std::once_flag initialised;
        // If loading the library throws, the flag stays unset and the next transfer tries again.
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        handle.reset(curl_easy_init());
    } catch (const SharedLibraryError& e) {
        throw HttpError::transportFailed(request.url, e.what());
    }
    if (!handle) throw HttpError::transportFailed(request.url, "cannot start a transfer");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) throw HttpError::transportFailed(request.url, "out of memory");
        // Appending returns the head of the list, which from the second header on is the node
        // already owned. Releasing it first keeps reset() from freeing the list still in use; when
        // appending fails, the old list is still owned and gets freed.
        headers.release();
        headers.reset(extended);
    }
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = handle.get();
    transfer.sink = std::move(sink);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(handle.get(), request, transfer, headers.get(), errorBuffer);

    const CURLcode code = curl_easy_perform(handle.get());
    // Must come before the code is judged: an exception from the caller's progress function would
    // otherwise turn into a CancellationError, and one from the sink into a transport failure.
    if (transfer.callbackFailure) std::rethrow_exception(transfer.callbackFailure);
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (code != CURLE_OK) fail(request, transfer, code, errorBuffer, file);
    // A refused response without a body never reaches onBody, so an empty 404 ends with CURLE_OK
    // and is caught here.
    if (!isSuccess(transfer.response.status)) throw HttpError::badStatus(request.url, transfer.response.status);
    transfer.response.bodyBytes = transfer.received;
    return std::move(transfer.response);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

CurlHttpClient::CurlHttpClient() = default;

HttpResponse CurlHttpClient::send(const HttpRequest& request)
{
    std::string body;
    // The body is collected outside the response and attached only on success; when perform()
    // throws, the part received is dropped.
    HttpResponse response = perform(request, [&](long, const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    });
    response.body = std::move(body);
    return response;
}

HttpResponse CurlHttpClient::download(const HttpRequest& request, const std::filesystem::path& file)
{
    // Opened for appending, so that a partial answer (206) extends what the
    // file holds; any other answer empties it before its first byte.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "ab"));
    if (!out) throw HttpError::fileWriteFailed(request.url, file.string());
    bool started = false;
    // Acts once, at the first piece or after a success that brought no body, so an empty 200 also
    // empties the file. If the file holds 100 bytes, a 206 with 50 more leaves 150, while a 200
    // with 50 leaves 50.
    const auto start = [&](long status) {
        if (started) return true;
        started = true;
        return status == 206 || ::ftruncate(::fileno(out.get()), 0) == 0;
    };
    // A refused status leaves the earlier content as it was, since the sink is not called. A
    // transfer that breaks off midway leaves its partial bytes in the file for the caller to keep
    // or remove.
    HttpResponse response = perform(
        request,
        [&](long status, const char* data, std::size_t size) { return start(status) && std::fwrite(data, 1, size, out.get()) == size; },
        file);
    // Flushed to disk before the caller renames the file into place.
    if (!start(response.status) || std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0 || std::fclose(out.release()) != 0) {
        // A failing fclose ends here too, as it can report a late write error; out has given up
        // the file by then, so it is not closed twice.
        throw HttpError::fileWriteFailed(request.url, file.string());
    }
    return response;
}

} // namespace platform
