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
    // The whole file's bytes.
    [[nodiscard]] std::vector<std::uint8_t> bytes() const;

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& file) const;

private:
    // A record and its payload at `offset` of the file. Kept apart, not in one growing
    // buffer, so that a model's gigabyte of weights is never copied to grow it.
    struct Blob {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::uint64_t add(std::uint32_t typeCode, const void* data, std::size_t size);
    [[nodiscard]] std::vector<std::uint8_t> header() const;

    std::vector<Blob> blobs_;
    std::uint64_t size_ = 0; // of the file so far
    std::uint32_t count_ = 0;
};

} // namespace velmora::tools
