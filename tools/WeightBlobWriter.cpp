#include "tools/WeightBlobWriter.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmora::tools {

namespace {
constexpr std::uint32_t blobSentinel = 0xDEADBEEFu;
constexpr std::size_t recordSize = 64;
} // namespace

WeightBlobWriter::WeightBlobWriter() : bytes_(recordSize, 0)
{
    put32(4, 2); // storage version
}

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
    bytes_.resize((bytes_.size() + recordSize - 1) / recordSize * recordSize, 0);
    const std::size_t record = bytes_.size();
    bytes_.resize(record + recordSize + size, 0);
    put32(record, blobSentinel);
    put32(record + 4, typeCode);
    put64(record + 8, size);
    put64(record + 16, record + recordSize);
    if (size > 0) std::memcpy(bytes_.data() + record + recordSize, data, size);
    ++count_;
    put32(0, count_);
    return record;
}

void WeightBlobWriter::put32(std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WeightBlobWriter::put64(std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WeightBlobWriter::write(const std::filesystem::path& file) const
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create " + file.string());
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out) throw std::runtime_error("Cannot write " + file.string());
}

} // namespace velmora::tools
