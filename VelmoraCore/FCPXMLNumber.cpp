/*
 * Prints a double in fixed notation and then trims it to the shortest text with the same value.
 */
#include "VelmoraCore/FCPXMLNumber.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmora::FCPXMLNumber {

std::string format(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return "0";
    }
    // std::to_chars never consults the locale: a point, no grouping, always.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return "0";
    }
    std::string text(buffer, end);
    // Without this test, 100 printed with no decimals would be trimmed to 1.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // -0.0000001 prints as -0.000000 and is trimmed to -0.
    if (text == "-0") {
        return "0";
    }
    return text;
}

} // namespace velmora::FCPXMLNumber
