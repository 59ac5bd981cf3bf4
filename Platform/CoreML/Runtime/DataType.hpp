#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::coreml::runtime {

// Element types of program values.
enum class DataType : std::uint8_t {
    boolean, string, fp16, fp32, fp64, bf16, fp8e4m3fn, fp8e5m2,
    int4, int8, int16, int32, int64,
    uint1, uint2, uint3, uint4, uint6, uint8, uint16, uint32, uint64,
};

// How values of a type are held while running: floats widened to fp32, integers and
// booleans as int32, strings as text.
enum class StorageKind : std::uint8_t { f32, i32, text };

[[nodiscard]] StorageKind storageKind(DataType type) noexcept;
[[nodiscard]] bool isFloat(DataType type) noexcept;
[[nodiscard]] bool isInteger(DataType type) noexcept; // int*/uint*, not bool
[[nodiscard]] int bitWidth(DataType type) noexcept;   // 0 for string
[[nodiscard]] bool isSigned(DataType type) noexcept;
[[nodiscard]] std::string_view name(DataType type) noexcept;
[[nodiscard]] std::optional<DataType> dataTypeNamed(std::string_view text) noexcept;
// Type codes of the blob storage file; absent for types the file does not hold.
[[nodiscard]] std::optional<std::uint32_t> blobTypeCode(DataType type) noexcept;
// Smallest and largest integer of an integer type (bool: 0, 1).
[[nodiscard]] std::int64_t minValue(DataType type) noexcept;
[[nodiscard]] std::int64_t maxValue(DataType type) noexcept;

} // namespace platform::coreml::runtime
