/*
 * Opens a weight file, by mapping it or over bytes in memory, and decodes its blobs into tensors.
 * Both ways in set bytes_ and then validate the header, so a BlobFile that a caller receives has a
 * readable header of the supported version. Lookups go through record(), which bounds-checks the
 * metadata before anything follows its offsets; records() walks the file with it and read()
 * decodes one payload. Failed checks on the file's content are reported as BlobError. The object
 * owns the mapping or the byte vector for as long as it lives.
 */
#include "Platform/CoreML/Runtime/BlobFile.hpp"

#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"
#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/mman.h>

namespace platform::coreml::runtime {

namespace {

// Gives the system back the mapped pages that lie wholly inside [begin, begin + bytes), keeping
// the addresses: they are read from the file again if asked for.
void releasePages(const void* begin, std::size_t bytes) noexcept
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // The start is rounded up and the end down, since the edge pages may also hold neighbouring
    // records. With 4096-byte pages, 8192 bytes from address 4160 release just the page at 8192.
    // The result of madvise is ignored because a refusal costs memory but not correctness.
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

constexpr std::uint32_t kSentinel = 0xDEADBEEFu;
constexpr std::uint64_t kHeaderSize = 64;
constexpr std::uint64_t kMetadataSize = 64;

template <typename T>
T load(const std::uint8_t* p)
{
    // Copying through memcpy allows p to have any alignment, which a cast pointer would not.
    T value;
    std::memcpy(&value, p, sizeof(T));
    static_assert(std::endian::native == std::endian::little, "the weight file is little-endian");
    return value;
}

std::string hex(std::uint64_t v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
    return buffer;
}

} // namespace

// Decodes one sign bit, four exponent bits with bias 7 and three mantissa bits. This format has no
// infinities: only the all-ones pattern is NaN, so 0x7E is still a number, 1.75 * 2^8 = 448. 0x38
// has exponent 7 and mantissa 0 and gives 1.
float fp8e4m3fnToFloat(std::uint8_t b) noexcept
{
    const float sign = (b & 0x80) ? -1.0f : 1.0f;
    const int exponent = (b >> 3) & 0xf;
    const int mantissa = b & 0x7;
    if (exponent == 0xf && mantissa == 0x7) return std::numeric_limits<float>::quiet_NaN();
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -9); // 2^-6 * m/8
    return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 8.0f, exponent - 7);
}

// The layout is the upper byte of a half-precision number, so shifting it up by 8 gives a valid
// half: 0x3C becomes 0x3C00, which is 1.
float fp8e5m2ToFloat(std::uint8_t b) noexcept { return halfBitsToFloat(static_cast<std::uint16_t>(b << 8)); }

// Finds each element by its bit position, so elements may straddle bytes. bits must be from 1 to
// 8, because at most two bytes are joined. Signed 4-bit data 0x2F yields -1 from the low nibble,
// then 2.
void unpackSubByte(const std::uint8_t* packed, std::size_t count, int bits, bool isSigned, std::int32_t* out)
{
    const std::uint32_t mask = (1u << bits) - 1u;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        const std::size_t byte = bit / 8;
        const unsigned shift = bit % 8;
        std::uint32_t word = packed[byte];
        // The next byte is read only when the element really reaches into it, which keeps the last
        // element from reading past the payload. With 3 bits, element 2 starts at bit 6 and needs
        // one bit of the next byte.
        if (shift + static_cast<unsigned>(bits) > 8) word |= static_cast<std::uint32_t>(packed[byte + 1]) << 8;
        std::uint32_t v = (word >> shift) & mask;
        // A set top bit means a negative value in two's complement: for 4 bits, 15 becomes 15 - 16
        // = -1.
        if (isSigned && (v & (1u << (bits - 1)))) {
            out[i] = static_cast<std::int32_t>(v) - (1 << bits);
        } else {
            out[i] = static_cast<std::int32_t>(v);
        }
    }
}

std::shared_ptr<const BlobFile> BlobFile::open(const std::filesystem::path& path)
{
    std::optional<RegularFile> opened;
    try {
        opened.emplace(RegularFile::open(path));
    } catch (const RegularFileError& e) {
        if (e.kind() == RegularFileError::Case::notRegular) throw BlobError("weight file is not a regular file: " + path.string());
        throw BlobError("cannot open weight file " + path.string() + ": " + e.code().message());
    }
    std::shared_ptr<BlobFile> file(new BlobFile());
    const auto size = static_cast<std::size_t>(opened->size());
    // mmap rejects a length of 0, so an empty file is left unmapped and validateHeader reports it
    // as too short.
    if (size > 0) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->descriptor(), 0);
        if (p == MAP_FAILED) throw BlobError("cannot map weight file " + path.string() + ": " + std::strerror(errno));
        // The mapping is handed to the object before validation, so its destructor unmaps the file
        // if the header is refused. The mapping stays valid after the descriptor is closed.
        file->mapping_ = p;
        file->mappingSize_ = size;
        file->bytes_ = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), size);
    }
    // Validation knows nothing of the path, so it is put in front of the message here.
    try {
        file->validateHeader();
    } catch (const BlobError& e) {
        throw BlobError(path.string() + ": " + e.what());
    }
    return file;
}

std::shared_ptr<const BlobFile> BlobFile::fromBytes(std::vector<std::uint8_t> bytes)
{
    std::shared_ptr<BlobFile> file(new BlobFile());
    file->owned_ = std::move(bytes);
    // The span is taken after the move, so that it points into the vector this object keeps.
    file->bytes_ = std::span<const std::uint8_t>(file->owned_.data(), file->owned_.size());
    file->validateHeader();
    return file;
}

BlobFile::~BlobFile()
{
    if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

void BlobFile::validateHeader()
{
    if (bytes_.size() < kHeaderSize) throw BlobError("weight file is shorter than its 64-byte header");
    // The count is taken as it stands; if it is larger than the blobs present, the walk in
    // records() ends in a BlobError from record().
    count_ = load<std::uint32_t>(bytes_.data());
    const auto version = load<std::uint32_t>(bytes_.data() + 4);
    if (version != 2) throw BlobError("unsupported weight file version " + std::to_string(version) + " (expected 2)");
}

BlobRecord BlobFile::record(std::uint64_t offset) const
{
    // The remaining size is found by subtraction after offset is known to be in range, so a huge
    // offset cannot wrap round. In a 256-byte file, offset 200 leaves 56 bytes and is refused.
    if (offset < kHeaderSize || offset > bytes_.size() || bytes_.size() - offset < kMetadataSize) {
        throw BlobError("blob offset " + std::to_string(offset) + " is outside the weight file of " + std::to_string(bytes_.size()) +
                        " bytes");
    }
    const std::uint8_t* p = bytes_.data() + offset;
    if (load<std::uint32_t>(p) != kSentinel) {
        throw BlobError("no blob record at offset " + std::to_string(offset) + " (sentinel " + hex(load<std::uint32_t>(p)) + ")");
    }
    BlobRecord r;
    r.metadataOffset = offset;
    r.typeCode = load<std::uint32_t>(p + 4);
    r.sizeInBytes = load<std::uint64_t>(p + 8);
    r.dataOffset = load<std::uint64_t>(p + 16);
    r.paddingBits = load<std::uint64_t>(p + 24);
    // Same order as above: the data offset is checked first, then the size against what is left,
    // so their sum is known not to overflow later.
    if (r.dataOffset > bytes_.size() || r.sizeInBytes > bytes_.size() - r.dataOffset) {
        throw BlobError("blob at offset " + std::to_string(offset) + " runs past the end of the weight file");
    }
    if (r.paddingBits > 7) throw BlobError("blob at offset " + std::to_string(offset) + " has invalid padding");
    // The payload follows its record; this also keeps a walk over the records moving forward.
    if (r.dataOffset < offset + kMetadataSize) {
        throw BlobError("blob at offset " + std::to_string(offset) + " has its payload before the end of its record");
    }
    return r;
}

std::vector<BlobRecord> BlobFile::records() const
{
    std::vector<BlobRecord> out;
    std::uint64_t offset = kHeaderSize;
    for (std::uint32_t k = 0; k < count_; ++k) {
        const BlobRecord r = record(offset);
        out.push_back(r);
        // Each record must lie after the previous one, so the walk always moves forward.
        const std::uint64_t end = r.dataOffset + r.sizeInBytes;
        // Rounds up to the next 64-byte boundary: a payload of 100 bytes at 128 ends at 228, and
        // the next record is looked for at 256.
        offset = (end + 63) / 64 * 64;
    }
    return out;
}

// Checks type and size against what the program declares before decoding, so the loops below can
// index the payload by element count alone. Floating-point types end up as f32, or as halves for
// large fp16 blobs, and integer types as int32.
Tensor BlobFile::read(std::uint64_t offset, DataType type, const Shape& shape) const
{
    const BlobRecord r = record(offset);
    const auto code = blobTypeCode(type);
    if (!code) throw BlobError("type " + std::string(name(type)) + " cannot be stored in the weight file");
    if (r.typeCode != *code) {
        throw BlobError("blob at offset " + std::to_string(offset) + " holds type code " + std::to_string(r.typeCode) +
                        ", the program declares " + std::string(name(type)));
    }
    const std::int64_t n = elementCount(shape);
    const int bits = bitWidth(type);
    // Bits are rounded up to whole bytes: three uint3 elements take 9 bits and need 2 bytes. The
    // size must match exactly, so a longer payload is refused as well.
    const std::uint64_t expected = (static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(bits) + 7) / 8;
    if (r.sizeInBytes != expected) {
        throw BlobError("blob at offset " + std::to_string(offset) + " has " + std::to_string(r.sizeInBytes) + " bytes, " +
                        std::to_string(n) + " elements of " + std::string(name(type)) + " need " + std::to_string(expected));
    }
    const std::uint8_t* p = bytes_.data() + r.dataOffset;
    // Once decoded, the payload's mapped pages leave the process's resident memory (they stay in
    // the system's file cache, and are read again if asked for): a model being loaded would
    // otherwise hold its weights twice, as mapped and as decoded.
    struct DropPages {
        const std::uint8_t* begin;
        std::uint64_t size;
        ~DropPages()
        {
            if (begin != nullptr) releasePages(begin, static_cast<std::size_t>(size));
        }
    } const drop{mapping_ != nullptr ? p : nullptr, r.sizeInBytes};
    const auto count = static_cast<std::size_t>(n);
    // Tested before the allocation below, so a large blob never gets a full-width tensor.
    if (type == DataType::fp16 && n >= kHalfWeightElements) {
        return Tensor::halves(type, shape, reinterpret_cast<const std::uint16_t*>(p)); // copied bytewise
    }
    Tensor t = Tensor::allocate(type, shape);
    switch (type) {
    case DataType::fp16: {
        // The halves are copied first because record() does not require an even data offset, while
        // widenHalves takes a uint16_t pointer.
        std::vector<std::uint16_t> halves(count);
        if (count > 0) std::memcpy(halves.data(), p, count * 2);
        vectormath::widenHalves(halves.data(), t.f(), static_cast<std::int64_t>(count));
        break;
    }
    case DataType::fp32: {
        float* out = t.f();
        if (count > 0) std::memcpy(out, p, count * 4);
        break;
    }
    case DataType::bf16: {
        float* out = t.f();
        for (std::size_t k = 0; k < count; ++k) {
            // A bf16 value is the upper half of a float's bits: 0x3F80 becomes 0x3F800000, which
            // is 1.
            out[k] = std::bit_cast<float>(static_cast<std::uint32_t>(load<std::uint16_t>(p + 2 * k)) << 16);
        }
        break;
    }
    case DataType::fp8e4m3fn: {
        float* out = t.f();
        for (std::size_t k = 0; k < count; ++k) out[k] = fp8e4m3fnToFloat(p[k]);
        break;
    }
    case DataType::fp8e5m2: {
        float* out = t.f();
        for (std::size_t k = 0; k < count; ++k) out[k] = fp8e5m2ToFloat(p[k]);
        break;
    }
    case DataType::uint8: {
        std::int32_t* out = t.i();
        for (std::size_t k = 0; k < count; ++k) out[k] = p[k];
        break;
    }
    case DataType::int8: {
        std::int32_t* out = t.i();
        // The cast to int8_t makes the widening sign-extend: byte 0xFF becomes -1, where the uint8
        // case gives 255.
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::int8_t>(p[k]);
        break;
    }
    case DataType::int16: {
        std::int32_t* out = t.i();
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::int16_t>(load<std::uint16_t>(p + 2 * k));
        break;
    }
    case DataType::uint16: {
        std::int32_t* out = t.i();
        for (std::size_t k = 0; k < count; ++k) out[k] = load<std::uint16_t>(p + 2 * k);
        break;
    }
    case DataType::int32: {
        std::int32_t* out = t.i();
        if (count > 0) std::memcpy(out, p, count * 4);
        break;
    }
    case DataType::uint32: {
        std::int32_t* out = t.i();
        for (std::size_t k = 0; k < count; ++k) {
            const auto v = load<std::uint32_t>(p + 4 * k);
            // Storage is int32, so values above 2147483647 have no representation and are refused
            // instead of turning negative.
            if (v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
                throw BlobError("uint32 blob value at offset " + std::to_string(offset) + " exceeds the supported range");
            }
            out[k] = static_cast<std::int32_t>(v);
        }
        break;
    }
    case DataType::int4:
    case DataType::uint1:
    case DataType::uint2:
    case DataType::uint3:
    case DataType::uint4:
    // Of these packed types only int4 is signed.
    case DataType::uint6: unpackSubByte(p, count, bits, type == DataType::int4, t.i()); break;
    default: throw BlobError("type " + std::string(name(type)) + " cannot be stored in the weight file");
    }
    return t;
}

} // namespace platform::coreml::runtime
