/*
 * Collects weight arrays in memory as blobs and lays them out as one little-endian file. Adding a
 * blob fixes its file offset at once from the running size, and that offset goes back to the
 * caller. The output is either a byte vector or a file on disk; both start with the same header
 * and fill the gaps between blobs with zeros, so they hold identical bytes.
 */
#include "tools/WeightBlobWriter.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmora::tools {

namespace {
constexpr std::uint32_t blobSentinel = 0xDEADBEEFu;
constexpr std::size_t recordSize = 64;

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

WeightBlobWriter::WeightBlobWriter() : size_(recordSize) {}

std::uint64_t WeightBlobWriter::addFloat16(std::span<const std::uint16_t> bits)
{
    // Little-endian host assumed (x86-64 / arm64), as the file format is little-endian.
    return add(float16TypeCode, bits.data(), bits.size_bytes());
}

std::uint64_t WeightBlobWriter::addFloat32(std::span<const float> values)
{
    return add(float32TypeCode, values.data(), values.size_bytes());
}

std::uint64_t WeightBlobWriter::add(std::uint32_t typeCode, const void* data, std::size_t size)
{
    // Rounds the running size up to the next multiple of 64. After one 10-byte payload the size is
    // 64 + 64 + 10 = 138, so the next record starts at 192.
    const std::uint64_t record = (size_ + recordSize - 1) / recordSize * recordSize;
    Blob blob{record, std::vector<std::uint8_t>(recordSize + size, 0)};
    put32(blob.bytes, 0, blobSentinel);
    put32(blob.bytes, 4, typeCode);
    put64(blob.bytes, 8, size);
    // The payload's position counts from the start of the file, not from its record.
    put64(blob.bytes, 16, record + recordSize);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(blob.bytes.data() + recordSize, data, size);
    size_ = record + recordSize + size;
    blobs_.push_back(std::move(blob));
    ++count_;
    return record;
}

std::vector<std::uint8_t> WeightBlobWriter::header() const
{
    std::vector<std::uint8_t> bytes(recordSize, 0);
    put32(bytes, 0, count_);
    put32(bytes, 4, 2); // storage version
    return bytes;
}

std::vector<std::uint8_t> WeightBlobWriter::bytes() const
{
    std::vector<std::uint8_t> bytes = header();
    bytes.reserve(size_);
    for (const Blob& blob : blobs_) {
        // Offsets rise in the order of adding, so this grows the vector with zeros up to the
        // record and cuts nothing off.
        bytes.resize(blob.offset, 0);
        bytes.insert(bytes.end(), blob.bytes.begin(), blob.bytes.end());
    }
    return bytes;
}

void WeightBlobWriter::write(const std::filesystem::path& file) const
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create " + file.string());
    const std::vector<std::uint8_t> start = header();
    out.write(reinterpret_cast<const char*>(start.data()), static_cast<std::streamsize>(start.size()));
    std::uint64_t at = start.size();
    const char padding[recordSize] = {};
    for (const Blob& blob : blobs_) {
        // The gap comes from rounding up to 64 and is at most 63 bytes, so one record's worth of
        // zeros is enough.
        out.write(padding, static_cast<std::streamsize>(blob.offset - at));
        out.write(reinterpret_cast<const char*>(blob.bytes.data()), static_cast<std::streamsize>(blob.bytes.size()));
        at = blob.offset + blob.bytes.size();
    }
    // The last buffer is written at close: a full disk shows only there.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + file.string());
}

} // namespace velmora::tools
