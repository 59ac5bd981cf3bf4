#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform::coreml {

// Element types of multi-arrays, with the platform's numeric codes.
enum class MLMultiArrayDataType : int {
    float16 = 0x10010,
    float32 = 0x10020,
    float64 = 0x10040,
    int32 = 0x20020,
    int8 = 0x20008,
};

[[nodiscard]] std::size_t byteSize(MLMultiArrayDataType dataType) noexcept;
// "Float16", "Float32", "Double", "Int32", "Int8": the names model descriptions use.
[[nodiscard]] std::string name(MLMultiArrayDataType dataType);
[[nodiscard]] std::optional<MLMultiArrayDataType> dataTypeFromCode(int code) noexcept;
[[nodiscard]] std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& name) noexcept;

} // namespace platform::coreml
