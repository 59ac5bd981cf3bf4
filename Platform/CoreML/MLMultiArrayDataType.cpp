/*
 * Maps multi-array element types to their byte sizes, names and numeric codes, and back from codes
 * and names. A new element type needs an entry in each of these functions.
 */
#include "Platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {

// Returns 0 for a value that is not an enumerator; the MLMultiArray constructor uses that to
// reject unknown types.
std::size_t byteSize(MLMultiArrayDataType dataType) noexcept
{
    switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    case MLMultiArrayDataType::int8: return 1;
    }
    return 0;
}

std::string name(MLMultiArrayDataType dataType)
{
    switch (dataType) {
    case MLMultiArrayDataType::float16: return "Float16";
    case MLMultiArrayDataType::float32: return "Float32";
    case MLMultiArrayDataType::float64: return "Double";
    case MLMultiArrayDataType::int32: return "Int32";
    case MLMultiArrayDataType::int8: return "Int8";
    }
    return "Unknown";
}

std::optional<MLMultiArrayDataType> dataTypeFromCode(int code) noexcept
{
    // The cases repeat the enumerator values. Matching them, rather than casting the integer,
    // ensures that an unlisted code yields nullopt instead of an invalid enumerator.
    switch (code) {
    case 0x10010: return MLMultiArrayDataType::float16;
    case 0x10020: return MLMultiArrayDataType::float32;
    case 0x10040: return MLMultiArrayDataType::float64;
    case 0x20020: return MLMultiArrayDataType::int32;
    case 0x20008: return MLMultiArrayDataType::int8;
    default: return std::nullopt;
    }
}

std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& text) noexcept
{
    if (text == "Float16") return MLMultiArrayDataType::float16;
    if (text == "Float32") return MLMultiArrayDataType::float32;
    // Both spellings are read, but name() writes only "Double", so "Float64" does not survive a
    // round trip. Matching is case-sensitive.
    if (text == "Double" || text == "Float64") return MLMultiArrayDataType::float64;
    if (text == "Int32") return MLMultiArrayDataType::int32;
    if (text == "Int8") return MLMultiArrayDataType::int8;
    return std::nullopt;
}

} // namespace platform::coreml
