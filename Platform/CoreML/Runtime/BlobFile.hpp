#pragma once

#include "Platform/CoreML/Runtime/DataType.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

class BlobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One blob's record in the storage file.
struct BlobRecord {
    std::uint64_t metadataOffset = 0;
    std::uint32_t typeCode = 0;
    std::uint64_t sizeInBytes = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t paddingBits = 0;
};

// The weight blob storage file (version 2): a 64-byte header, then per blob a 64-byte
// metadata record (sentinel 0xDEADBEEF, type code, size, data offset, padding bits)
// followed by its payload, each record at a 64-byte boundary.
// fp16 blobs of at least this many elements stay in half precision (Tensor::halves).
inline constexpr std::int64_t kHalfWeightElements = 65536;

class BlobFile {
public:
    // Maps the file read-only. Throws BlobError for a missing, short or wrong-version file.
    static std::shared_ptr<const BlobFile> open(const std::filesystem::path& path);
    // Over bytes in memory (tests, fuzzing).
    static std::shared_ptr<const BlobFile> fromBytes(std::vector<std::uint8_t> bytes);

    ~BlobFile();
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;

    [[nodiscard]] std::uint32_t count() const noexcept { return count_; }
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }

    // The metadata record at `offset` (where BLOBFILE offsets point), checked against the file size.
    [[nodiscard]] BlobRecord record(std::uint64_t offset) const;
    // Walks the `count` blobs from offset 64, each at the next 64-byte boundary after the previous payload.
    [[nodiscard]] std::vector<BlobRecord> records() const;
    // Decodes the blob at `offset` as `count` elements of `type`: checks the sentinel, the type code and
    // the payload size, and widens to the runtime storage (fp32 or int32).
    [[nodiscard]] Tensor read(std::uint64_t offset, DataType type, const Shape& shape) const;

private:
    BlobFile() = default;
    void validateHeader();

    std::span<const std::uint8_t> bytes_;
    std::vector<std::uint8_t> owned_;
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::uint32_t count_ = 0;
};

// Unpacks `count` elements of `bits` width from an LSB-first bit stream (sign-extending when `isSigned`).
void unpackSubByte(const std::uint8_t* packed, std::size_t count, int bits, bool isSigned, std::int32_t* out);
float fp8e4m3fnToFloat(std::uint8_t b) noexcept;
float fp8e5m2ToFloat(std::uint8_t b) noexcept;

} // namespace platform::coreml::runtime
