/*
 * Converts single values to and from nlohmann JSON, checking the stored type before reading it.
 * The decoders and both key lookups report a wrong type through typeMismatch, which never returns,
 * and the floating-point encoders refuse NaN and infinity. No state is kept between calls.
 */
#include "Vocalith/Coding.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vocalith::coding {

void typeMismatch(const json& value, const std::string& message)
{
    throw json::type_error::create(302, message, &value);
}

json encodeDouble(double value)
{
    if (!std::isfinite(value)) {
        throw json::other_error::create(501, "Unable to encode a non-finite number in JSON", nullptr);
    }
    return value;
}

json encodeFloat(float value)
{
    if (!std::isfinite(value)) {
        throw json::other_error::create(501, "Unable to encode a non-finite number in JSON", nullptr);
    }
    char buffer[32];
    // Widening 0.2f directly would expose its binary error. Printing the shortest text, "0.2", and
    // parsing that as a double gives the nearest double to 0.2 instead. If printing failed, the
    // directly widened value would be returned.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    if (written.ec == std::errc()) {
        std::from_chars(buffer, written.ptr, widened);
    }
    return widened;
}

json encodeInt(std::int64_t value) { return value; }

double decodeDouble(const json& value)
{
    if (!value.is_number()) {
        typeMismatch(value, std::string("Expected to decode a number but found ") + value.type_name());
    }
    return value.get<double>();
}

float decodeFloat(const json& value)
{
    const double number = decodeDouble(value);
    const auto narrowed = static_cast<float>(number);
    // Testing `number` as well limits the error to overflow: 1e39 is finite as a double but not as
    // a float. Lost precision is accepted.
    if (std::isfinite(number) && !std::isfinite(narrowed)) {
        typeMismatch(value, "Parsed JSON number does not fit in Float");
    }
    return narrowed;
}

std::int64_t decodeInt(const json& value)
{
    if (value.is_number_integer()) {
        // nlohmann parses non-negative integers as unsigned, so 9223372036854775808 would turn
        // negative in the conversion below without this check.
        if (value.is_number_unsigned()
            && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            typeMismatch(value, "Parsed JSON number does not fit in Int");
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // 3.0 is a whole number written with a fraction; 3.5 is not an Int.
        const double number = value.get<double>();
        // The lower bound, -2^63, fits an int64 and is allowed; 2^63 does not and is excluded.
        // Infinity equals its own trunc, so it is the range test that stops it before the cast.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
        typeMismatch(value, "Parsed JSON number does not fit in Int");
    }
    typeMismatch(value, std::string("Expected to decode an integer but found ") + value.type_name());
}

bool decodeBool(const json& value)
{
    if (!value.is_boolean()) {
        typeMismatch(value, std::string("Expected to decode a Bool but found ") + value.type_name());
    }
    return value.get<bool>();
}

std::string decodeString(const json& value)
{
    if (!value.is_string()) {
        typeMismatch(value, std::string("Expected to decode a String but found ") + value.type_name());
    }
    return value.get<std::string>();
}

const json& required(const json& object, std::string_view key)
{
    if (!object.is_object()) {
        typeMismatch(object, std::string("Expected to decode an object but found ") + object.type_name());
    }
    auto it = object.find(key);
    if (it == object.end()) {
        throw json::out_of_range::create(403, "No value associated with key \"" + std::string(key) + "\"", &object);
    }
    return *it;
}

const json* optional(const json& object, std::string_view key)
{
    if (!object.is_object()) {
        typeMismatch(object, std::string("Expected to decode an object but found ") + object.type_name());
    }
    auto it = object.find(key);
    // A null member counts as absent here, whereas required() returns it as it is. The pointer
    // refers into `object` and must not outlive it.
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

} // namespace vocalith::coding
