/*
 * Fills a format text in one walk from left to right: scan() cuts it into literal pieces and
 * placeholders and hands them to two callbacks. Both public functions run on that walk, so they
 * agree on what counts as a placeholder. Each placeholder takes the next argument by position, and
 * filled() writes it only if the variant holds the matching type. Numbers come from std::to_chars,
 * which ignores the C locale, and get their separator and padding afterwards. The one state kept
 * between calls is the separator cache, guarded by a mutex.
 */
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"

#include <QLocale>
#include <QString>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace velmora::app {
namespace {

struct Placeholder {
    PlaceholderKind kind = PlaceholderKind::text;
    bool zeroPad = false;
    bool leftAlign = false;
    int width = 0;
    // What printf uses for "%f" without a precision.
    int precision = 6;
    std::size_t length = 0; // bytes of the placeholder in the format, "%" included
};

// Up to two decimal digits at `position`; -1 when there are more. The digits
// past the second are skipped unread: a hostile width would overflow.
int readSmallNumber(std::string_view format, std::size_t& position)
{
    // Stays 0 when there is no digit, so "%d" has width 0 and "%.f" has no decimals.
    int number = 0;
    std::size_t digits = 0;
    for (; position < format.size() && format[position] >= '0' && format[position] <= '9'; ++position, ++digits) {
        if (digits < 2) number = number * 10 + (format[position] - '0');
    }
    // Leading zeros count as digits: "%.003f" is refused although its value would be 3.
    return digits > 2 ? -1 : number;
}

// The placeholder starting with the "%" at `start` (not "%%"), if it is one
// this formatter takes.
std::optional<Placeholder> parsePlaceholder(std::string_view format, std::size_t start)
{
    Placeholder placeholder;
    std::size_t position = start + 1;
    // Text takes no flags or width: "%5@" misses this branch and is refused at the conversion
    // character below.
    if (position < format.size() && format[position] == '@') {
        placeholder.length = 2;
        return placeholder;
    }
    // The flags may come in any order and repeat. Zeros are used up here, so "%007d" reads as zero
    // padding with width 7.
    for (; position < format.size() && (format[position] == '0' || format[position] == '-'); ++position) {
        (format[position] == '0' ? placeholder.zeroPad : placeholder.leftAlign) = true;
    }
    placeholder.width = readSmallNumber(format, position);
    bool hasPrecision = false;
    if (position < format.size() && format[position] == '.') {
        ++position;
        hasPrecision = true;
        placeholder.precision = readSmallNumber(format, position);
    }
    int longs = 0;
    // Stops after two, so in "%llld" the third "l" is taken for the conversion and refused.
    for (; position < format.size() && format[position] == 'l' && longs < 2; ++position) ++longs;
    if (placeholder.width < 0 || placeholder.precision < 0 || position >= format.size()) {
        return std::nullopt;
    }
    const char conversion = format[position];
    // An integer with a precision ("%.2d") and a real with an "l" ("%lf") both end in the refusal
    // below.
    if (conversion == 'd' && !hasPrecision) {
        placeholder.kind = PlaceholderKind::integer;
    } else if (conversion == 'f' && longs == 0) {
        placeholder.kind = PlaceholderKind::real;
    } else {
        return std::nullopt;
    }
    // Counted from the "%" through the conversion: "%-5.2f" gives 6.
    placeholder.length = position + 1 - start;
    return placeholder;
}

// Walks the format: literal pieces go to `literal`, placeholders to `placeholder`.
template <class Literal, class OnPlaceholder>
void scan(std::string_view format, Literal&& literal, OnPlaceholder&& placeholder)
{
    std::size_t position = 0;
    while (position < format.size()) {
        const auto percent = format.find('%', position);
        // With no "%" left, percent is npos and the length is larger than what remains; substr
        // then cuts it to the tail.
        literal(format.substr(position, percent - position));
        if (percent == std::string_view::npos) {
            return;
        }
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            // Both signs are stepped over, so "%%d" comes out as the text "%d" and takes no
            // argument.
            literal("%");
            position = percent + 2;
        } else if (auto parsed = parsePlaceholder(format, percent)) {
            placeholder(*parsed, format.substr(percent, parsed->length));
            position = percent + parsed->length;
        } else {
            // Only the sign itself is written and the walk goes on right behind it, so "%q%d"
            // keeps "%q" as text and still finds the "%d".
            literal("%");
            position = percent + 1;
        }
    }
}

// Qt's own locale tables: ICU's number symbols load a locale's data the first
// time, a millisecond of the first project's showing.
std::string decimalSeparator(std::string_view localeIdentifier)
{
    static std::mutex mutex;
    // std::less<> allows a lookup by string_view without building a string first.
    static std::map<std::string, std::string, std::less<>> cache;
    // Held through lookup and insertion. The separator is returned as a copy, so no caller refers
    // into the map once the lock is gone.
    std::lock_guard lock(mutex);
    if (auto found = cache.find(localeIdentifier); found != cache.end()) {
        return found->second;
    }
    const QString point = QLocale(QString::fromUtf8(localeIdentifier.data(), static_cast<qsizetype>(localeIdentifier.size()))).decimalPoint();
    return cache.emplace(std::string(localeIdentifier), point.isEmpty() ? std::string(".") : point.toStdString()).first->second;
}

std::size_t codePointCount(std::string_view text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are left out, so a separator of several
    // bytes takes up one place of the width.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The number's text padded to the placeholder's width; zeros go after the sign.
std::string padded(std::string text, const Placeholder& placeholder, bool finite)
{
    const auto count = codePointCount(text);
    const auto width = static_cast<std::size_t>(placeholder.width);
    if (count >= width) {
        return text;
    }
    const std::size_t fill = width - count;
    // Checked first, so "-" wins over "0", as in printf.
    if (placeholder.leftAlign) {
        return text + std::string(fill, ' ');
    }
    // Infinity and NaN get spaces even with the "0" flag.
    if (placeholder.zeroPad && finite) {
        // With "%04d", -5 becomes "-005": the two zeros go in at index 1, behind the sign.
        const std::size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
        return text.insert(sign, fill, '0');
    }
    return std::string(fill, ' ') + text;
}

std::string integerText(std::int64_t number)
{
    // The longest 64-bit integer takes 20 characters with its sign, so to_chars has room and its
    // error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// Exactly rounded as printf rounds, with the locale's separator in place of the point.
std::string realText(double number, int precision, std::string_view localeIdentifier)
{
    char buffer[512]; // room for the longest double with 99 decimals
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, precision);
    std::string text(buffer, result.ptr);
    // Infinity, NaN and numbers with precision 0 have no point, and then no locale is looked up.
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, decimalSeparator(localeIdentifier));
    }
    return text;
}

std::optional<std::string> filled(const Placeholder& placeholder, const FormatArgument& argument, std::string_view localeIdentifier)
{
    switch (placeholder.kind) {
    case PlaceholderKind::text:
        // Kinds must match exactly: an integer argument does not fill "%f", nor a number "%@".
        if (const auto* text = std::get_if<std::string>(&argument.value)) {
            return *text;
        }
        return std::nullopt;
    case PlaceholderKind::integer:
        if (const auto* number = std::get_if<std::int64_t>(&argument.value)) {
            return padded(integerText(*number), placeholder, true);
        }
        return std::nullopt;
    case PlaceholderKind::real:
        if (const auto* number = std::get_if<double>(&argument.value)) {
            return padded(realText(*number, placeholder.precision, localeIdentifier), placeholder, std::isfinite(*number));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::vector<PlaceholderKind> placeholderKinds(std::string_view format)
{
    std::vector<PlaceholderKind> kinds;
    scan(
        format, [](std::string_view) {}, [&](const Placeholder& placeholder, std::string_view) { kinds.push_back(placeholder.kind); });
    return kinds;
}

std::string formatPrintf(std::string_view format, std::span<const FormatArgument> arguments, std::string_view localeIdentifier)
{
    std::string text;
    std::size_t next = 0;
    scan(
        format, [&](std::string_view literal) { text += literal; },
        [&](const Placeholder& placeholder, std::string_view written) {
            std::optional<std::string> value;
            if (next < arguments.size()) {
                value = filled(placeholder, arguments[next], localeIdentifier);
            }
            // Moves on even when nothing was filled in, so later placeholders keep their own
            // arguments: "%d %@" with "a" and "b" gives "%d b".
            ++next;
            text += value ? *value : std::string(written);
        });
    return text;
}

} // namespace velmora::app
