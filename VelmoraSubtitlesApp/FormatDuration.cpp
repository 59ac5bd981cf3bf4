#include "VelmoraSubtitlesApp/FormatDuration.hpp"

#include "Platform/Foundation/CFormat.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace velmora::app {

namespace {

// 2^63: at or above it the whole seconds do not fit the integer below.
constexpr double integerLimit = 9223372036854775808.0;

bool inSeconds(double seconds) { return !(seconds >= 60) || seconds >= integerLimit; }

} // namespace

std::string formatDuration(double seconds)
{
    if (inSeconds(seconds)) {
        return platform::formatC("%.1f с", seconds);
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    return platform::formatC("%lld мин %02lld с", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

std::string formatDuration(double seconds, const Localizer& text)
{
    // The locale of the numbers stays the log's: a point in "12.3".
    const char* const numbers = "en";
    if (inSeconds(seconds)) {
        const std::array<FormatArgument, 1> arguments{seconds};
        return formatPrintf(text.localized("%.1f с"), arguments, numbers);
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    const std::array<FormatArgument, 2> arguments{whole / 60, whole % 60};
    return formatPrintf(text.localized("%d мин %02d с"), arguments, numbers);
}

} // namespace velmora::app
