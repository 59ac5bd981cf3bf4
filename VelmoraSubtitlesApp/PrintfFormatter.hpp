#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A printf-style formatter that checks every argument against its
// placeholder, so that a format text from a translation can never read an
// argument of the wrong type. Placeholders: "%@" (text), "%d", "%ld", "%lld"
// (integer), "%f" with an optional precision ("%.3f", real), integers and
// reals with the flags "0" and "-" and a width of up to two digits ("%02d"),
// and "%%". Anything else after a "%" is written as it stands.
namespace velmora::app {

enum class PlaceholderKind { text, integer, real };

struct FormatArgument {
    std::variant<std::string, std::int64_t, double> value;

    FormatArgument(std::string text) : value(std::move(text)) {}
    FormatArgument(std::string_view text) : value(std::string(text)) {}
    FormatArgument(const char* text) : value(std::string(text)) {}
    template <std::signed_integral T>
    FormatArgument(T number) : value(static_cast<std::int64_t>(number))
    {
    }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FormatArgument(T number)
        : value(static_cast<std::int64_t>(std::min<std::uintmax_t>(number, std::numeric_limits<std::int64_t>::max())))
    {
    }
    FormatArgument(double number) : value(number) {}
    FormatArgument(bool) = delete;
};

// The kinds of the placeholders of a format text, in order.
[[nodiscard]] std::vector<PlaceholderKind> placeholderKinds(std::string_view format);

// The format text filled with the arguments, numbers written with the decimal
// separator of the locale (a language such as "ru" or "en"); integers
// are never grouped. A placeholder whose argument is missing or of another
// kind is written as it stands and its argument, if any, is skipped;
// arguments beyond the placeholders are ignored.
[[nodiscard]] std::string formatPrintf(std::string_view format, std::span<const FormatArgument> arguments,
                                       std::string_view localeIdentifier);

} // namespace velmora::app
