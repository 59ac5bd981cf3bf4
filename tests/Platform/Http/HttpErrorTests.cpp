#include "Platform/Http/HttpError.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RedactedURLTest, DropsCredentialsAndKeepsTheRest)
{
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://user:secret@host.example/a/b?q=1", "https://host.example/a/b?q=1"},
        {"https://secret@host.example", "https://host.example"},
        {"https://host.example/path@not-credentials", "https://host.example/path@not-credentials"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"host.example/x", "host.example/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactedURL(c.url), c.expected) << c.url;
}

TEST(HttpErrorTest, MessagesNameTheRedactedURL)
{
    const HttpError error = HttpError::badStatus("https://user:secret@host.example/file", 404);
    EXPECT_EQ(error.kind(), HttpError::Case::badStatus);
    EXPECT_EQ(error.status(), 404);
    EXPECT_STREQ(error.what(), "Request to https://host.example/file answered HTTP 404");
    EXPECT_EQ(error.url(), "https://host.example/file");
}

} // namespace
} // namespace platform
