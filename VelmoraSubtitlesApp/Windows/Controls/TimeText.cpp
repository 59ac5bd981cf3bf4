/*
 * Converts the time to whole milliseconds once and splits that integer into minutes, seconds and
 * thousandths, so the three fields always agree.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/TimeText.hpp"

#include <cmath>
#include <cstdint>

namespace velmora::app::TimeText {

QString minutesSeconds(double seconds)
{
    // 2^63 milliseconds; the product is compared before it is converted.
    constexpr double limit = 9'223'372'036'854'775'807.0;
    const double product = seconds * 1000.0;
    const std::int64_t milliseconds = std::isfinite(product) && product > 0.0 && product < limit ? static_cast<std::int64_t>(product) : 0;
    // 3725.5 s is 3725500 ms and gives "62:05.500".
    return QString::asprintf("%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                             static_cast<long long>((milliseconds / 1000) % 60), static_cast<long long>(milliseconds % 1000));
}

} // namespace velmora::app::TimeText
