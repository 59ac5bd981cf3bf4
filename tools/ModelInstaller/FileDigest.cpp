/*
 * Hashes a file through one fixed 1 MiB buffer with OpenSSL's EVP interface, so memory use does
 * not grow with the file; the stream and the context are released on every way out, a throw
 * included.
 */
#include "tools/ModelInstaller/FileDigest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace velmora::tools::FileDigest {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void fail(const std::filesystem::path& file, int error)
{
    throw std::system_error(error, std::generic_category(), "Cannot read " + file.string());
}

} // namespace

std::string sha256(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) fail(file, errno);
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
    std::vector<unsigned char> buffer(1 << 20);
    // fread returns 0 both at the end and after an error, so ferror decides below; without it a
    // cut read would pass as the digest of a shorter file.
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
        EVP_DigestUpdate(context.get(), buffer.data(), read);
    }
    if (std::ferror(in.get())) fail(file, EIO);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7", and SHA-256's 32 bytes give 64 characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0xF]);
    }
    return text;
}

} // namespace velmora::tools::FileDigest
