#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace velmora::tools {

// Builds a `weights/weight.bin` storage file: a 64-byte header (blob count, version 2),
// then per blob a 64-byte record at a 64-byte boundary followed by its payload.
class WeightBlobWriter {
public:
    static constexpr std::uint32_t float16TypeCode = 1;
    static constexpr std::uint32_t float32TypeCode = 2;

    WeightBlobWriter();

    // Appends half-precision elements; returns the record offset that BLOBFILE names.
    std::uint64_t addFloat16(std::span<const std::uint16_t> bits);
    // The same for single-precision elements.
    std::uint64_t addFloat32(std::span<const float> values);

    [[nodiscard]] std::uint32_t count() const noexcept { return count_; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& file) const;

private:
    std::uint64_t add(std::uint32_t typeCode, const void* data, std::size_t size);
    void put32(std::size_t at, std::uint32_t value);
    void put64(std::size_t at, std::uint64_t value);

    std::vector<std::uint8_t> bytes_;
    std::uint32_t count_ = 0;
};

} // namespace velmora::tools
