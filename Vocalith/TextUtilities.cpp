/*
 * Measures how repetitive decoded output is by compressing it with zlib and dividing the raw size
 * by the compressed size. Both overloads turn their input into bytes and share one helper, which
 * answers +infinity whenever zlib does not finish the stream.
 */
#include "Vocalith/TextUtilities.hpp"

#include <zlib.h>

#include <bit>
#include <limits>
#include <string>

#include "KestrowCore/Logging.hpp"

namespace vocalith::TextUtilities {

namespace {

// Raw DEFLATE at level 5, the platform compressor's zlib form.
float ratioOfBytes(const unsigned char* bytes, std::size_t count)
{
    // Negative window bits select a raw stream with no zlib header or checksum, so the compressed
    // size counts DEFLATE data alone.
    z_stream stream{};
    int status = deflateInit2(&stream, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        kestrow::Logging::debug("Compression error: " + std::string(zError(status)));
        return std::numeric_limits<float>::infinity();
    }
    // The bound is large enough for one Z_FINISH call to take all input, so any status but
    // Z_STREAM_END counts as a failure.
    std::string compressed(deflateBound(&stream, static_cast<uLong>(count)), '\0');
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = reinterpret_cast<unsigned char*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    status = deflate(&stream, Z_FINISH);
    const auto compressedCount = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END || compressedCount == 0) {
        kestrow::Logging::debug("Compression error: " + std::string(zError(status)));
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(count) / static_cast<float>(compressedCount);
}

} // namespace

float compressionRatio(const std::vector<std::int64_t>& textTokens)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(textTokens.size() * 4);
    for (const auto token : textTokens) {
        // Shifting an unsigned value keeps the byte split well defined: 50257 is 0xC451 and gives
        // 51 C4 00 00.
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(token));
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
    }
    return ratioOfBytes(bytes.data(), bytes.size());
}

float compressionRatio(std::string_view text)
{
    if (text.empty()) {
        return std::numeric_limits<float>::infinity();
    }
    return ratioOfBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace vocalith::TextUtilities
