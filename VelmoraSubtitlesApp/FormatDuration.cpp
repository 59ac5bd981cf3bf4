#include "VelmoraSubtitlesApp/FormatDuration.hpp"

#include "Platform/Foundation/CFormat.hpp"

#include <cmath>
#include <cstdint>

namespace velmora::app {

std::string formatDuration(double seconds)
{
    // 2^63: at or above it the whole seconds do not fit the integer below.
    constexpr double integerLimit = 9223372036854775808.0;
    if (!(seconds >= 60) || seconds >= integerLimit) {
        return platform::formatC("%.1f с", seconds);
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    return platform::formatC("%lld мин %02lld с", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

} // namespace velmora::app
