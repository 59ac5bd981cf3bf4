/*
 * Answers questions about element types: their text names, widths, signedness, how they are held
 * at run time, their code in blob storage and their integer range. The functions are pure and
 * share just one constant name table. Storage and range answers build on isFloat, isSigned and
 * bitWidth, so a new type has to be placed correctly in those switches before the others are
 * right.
 */
#include "Platform/CoreML/Runtime/DataType.hpp"

#include <array>
#include <limits>
#include <utility>

namespace platform::coreml::runtime {

namespace {
// Searched in both directions, by name and by dataTypeNamed, so names and types must both be
// unique. The array length is written out and has to grow with the list.
constexpr std::array<std::pair<std::string_view, DataType>, 22> kNames{{
    {"bool", DataType::boolean}, {"string", DataType::string}, {"fp16", DataType::fp16}, {"fp32", DataType::fp32},
    {"fp64", DataType::fp64}, {"bf16", DataType::bf16}, {"fp8e4m3fn", DataType::fp8e4m3fn}, {"fp8e5m2", DataType::fp8e5m2},
    {"int4", DataType::int4}, {"int8", DataType::int8}, {"int16", DataType::int16}, {"int32", DataType::int32},
    {"int64", DataType::int64}, {"uint1", DataType::uint1}, {"uint2", DataType::uint2}, {"uint3", DataType::uint3},
    {"uint4", DataType::uint4}, {"uint6", DataType::uint6}, {"uint8", DataType::uint8}, {"uint16", DataType::uint16},
    {"uint32", DataType::uint32}, {"uint64", DataType::uint64},
}};
} // namespace

StorageKind storageKind(DataType type) noexcept
{
    // Strings are singled out first, because everything that is not a float falls through to i32,
    // including bool and the 64-bit integers.
    if (type == DataType::string) return StorageKind::text;
    return isFloat(type) ? StorageKind::f32 : StorageKind::i32;
}

bool isFloat(DataType type) noexcept
{
    // A float type left out here would count as an integer in isInteger and be stored as i32.
    switch (type) {
    case DataType::fp16: case DataType::fp32: case DataType::fp64: case DataType::bf16:
    case DataType::fp8e4m3fn: case DataType::fp8e5m2: return true;
    default: return false;
    }
}

bool isInteger(DataType type) noexcept { return !isFloat(type) && type != DataType::boolean && type != DataType::string; }

int bitWidth(DataType type) noexcept
{
    switch (type) {
    case DataType::boolean: return 8;
    case DataType::string: return 0;
    case DataType::fp16: case DataType::bf16: case DataType::int16: case DataType::uint16: return 16;
    case DataType::fp32: case DataType::int32: case DataType::uint32: return 32;
    case DataType::fp64: case DataType::int64: case DataType::uint64: return 64;
    case DataType::fp8e4m3fn: case DataType::fp8e5m2: case DataType::int8: case DataType::uint8: return 8;
    case DataType::int4: case DataType::uint4: return 4;
    case DataType::uint1: return 1;
    case DataType::uint2: return 2;
    case DataType::uint3: return 3;
    case DataType::uint6: return 6;
    }
    // Without a default label, compilers can warn about an enumerator missing above; this return
    // covers values outside the enum.
    return 0;
}

bool isSigned(DataType type) noexcept
{
    switch (type) {
    case DataType::int4: case DataType::int8: case DataType::int16: case DataType::int32: case DataType::int64: return true;
    default: return isFloat(type);
    }
}

std::string_view name(DataType type) noexcept
{
    for (const auto& [text, t] : kNames) {
        if (t == type) return text;
    }
    return "?";
}

// The match is exact, including case, and an unknown name yields nullopt rather than an error.
std::optional<DataType> dataTypeNamed(std::string_view text) noexcept
{
    for (const auto& [n, t] : kNames) {
        if (n == text) return t;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> blobTypeCode(DataType type) noexcept
{
    // These codes belong to the file format and do not follow the enum's order, so they must stay
    // fixed when the enum changes.
    switch (type) {
    case DataType::fp16: return 1;
    case DataType::fp32: return 2;
    case DataType::uint8: return 3;
    case DataType::int8: return 4;
    case DataType::bf16: return 5;
    case DataType::int16: return 6;
    case DataType::uint16: return 7;
    case DataType::int4: return 8;
    case DataType::uint1: return 9;
    case DataType::uint2: return 10;
    case DataType::uint4: return 11;
    case DataType::uint3: return 12;
    case DataType::uint6: return 13;
    case DataType::int32: return 14;
    case DataType::uint32: return 15;
    case DataType::fp8e4m3fn: return 16;
    case DataType::fp8e5m2: return 17;
    // Reached by bool, string, fp64, int64 and uint64.
    default: return std::nullopt;
    }
}

std::int64_t minValue(DataType type) noexcept
{
    // Floats need their own test because isSigned is true for them.
    if (!isSigned(type) || isFloat(type)) return 0;
    const int bits = bitWidth(type);
    // At 64 bits the formula below would overflow; for int4 it gives -(1 << 3) = -8.
    if (bits >= 64) return std::numeric_limits<std::int64_t>::min();
    return -(std::int64_t{1} << (bits - 1));
}

std::int64_t maxValue(DataType type) noexcept
{
    // Bool is 8 bits wide, so the general formula would answer 255.
    if (type == DataType::boolean) return 1;
    const int bits = bitWidth(type);
    // Covers uint64 too, whose real maximum does not fit the return type. Narrower types use the
    // formula: int4 gives 7 and uint6 gives 63.
    if (bits >= 64) return std::numeric_limits<std::int64_t>::max();
    return isSigned(type) ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
}

} // namespace platform::coreml::runtime
