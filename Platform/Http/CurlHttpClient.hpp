#pragma once

#include "Platform/Http/HttpClient.hpp"

namespace platform {

// The HttpClient over libcurl: TLS verification always on, http and https
// only (also on redirects), at most 10 redirects, no compressed transfer (so a
// body's length is the announced one).
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();

    HttpResponse send(const HttpRequest& request) override;
    HttpResponse download(const HttpRequest& request, const std::filesystem::path& file) override;
};

} // namespace platform
