#pragma once

#include <filesystem>

#include "Platform/Http/HttpError.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"

namespace platform {

// The project's one way to speak HTTP. Redirects are followed; a final status
// outside 200-299 fails with HttpError::badStatus. Every failure is an HttpError,
// except that an exception of the request's progress handler ends the
// transfer and passes on unchanged.
// Calls block; one client may serve several threads at once.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The body into memory, bounded by request.maxBodyBytes.
    virtual HttpResponse send(const HttpRequest& request) = 0;
    // The body into `file` (created when missing); nothing is written for a
    // failed status. A partial answer (206, to a request with a "Range"
    // header) is appended to what the file holds; any other answer replaces
    // it. On failure the file may hold part of the body: callers write into
    // a temporary file.
    virtual HttpResponse download(const HttpRequest& request, const std::filesystem::path& file) = 0;

protected:
    HttpClient() = default;
};

} // namespace platform
