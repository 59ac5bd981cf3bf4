#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::detail {

// The whole text as an integer attribute value: at most one leading "+" or
// "-", then ASCII digits, within the signed 64-bit range; nothing else.
inline std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty() || text == "-") {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace velmora::detail
