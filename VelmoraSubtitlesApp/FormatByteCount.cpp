#include "VelmoraSubtitlesApp/FormatByteCount.hpp"

#include "Platform/Foundation/CFormat.hpp"

#include <array>
#include <cmath>
#include <string_view>

namespace velmora::app {
namespace {

// "%.*f" with the trailing zeros (and a bare point) of the fraction removed.
std::string trimmed(double value, int decimals)
{
    std::string text = platform::formatC("%.*f", decimals, value);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

} // namespace

std::string formatByteCount(std::int64_t bytes)
{
    if (bytes == 0) {
        return "Zero KB";
    }
    const std::string sign = bytes < 0 ? "-" : "";
    // As a double: the magnitude of INT64_MIN has no int64 form.
    double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        return sign + trimmed(magnitude, 0) + (magnitude == 1 ? " byte" : " bytes");
    }
    constexpr std::array<std::string_view, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    magnitude /= 1000;
    // Rounding may carry into the next unit ("999.96 MB" is "1 GB").
    const auto decimalsOf = [](std::size_t index) { return index == 0 ? 0 : index == 1 ? 1 : 2; };
    while (unit + 1 < units.size() && std::round(magnitude * std::pow(10.0, decimalsOf(unit))) >= 1000 * std::pow(10.0, decimalsOf(unit))) {
        magnitude /= 1000;
        ++unit;
    }
    return sign + trimmed(magnitude, decimalsOf(unit)) + " " + std::string(units[unit]);
}

} // namespace velmora::app
