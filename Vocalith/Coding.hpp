#pragma once

// Strict helpers shared by the engine's coded records. nlohmann's own
// conversions are lenient (a 1.5 reads as the integer 1, NaN is written as
// null); the engine's records want the keyed-coding behaviour instead: a
// missing key or a wrong type fails, and a number that JSON cannot hold is an
// encoding error rather than a silent null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vocalith::coding {

using nlohmann::json;

// Throws nlohmann::json::type_error (302) with the given text.
[[noreturn]] void typeMismatch(const json& value, const std::string& message);

// A non-finite value has no JSON form: throws nlohmann::json::other_error.
json encodeDouble(double value);
// Written with the shortest decimal text that reads back as the same float
// (0.2f becomes 0.2, not 0.20000000298023224).
json encodeFloat(float value);
json encodeInt(std::int64_t value);

double decodeDouble(const json& value);
// A finite number outside the float range fails instead of becoming infinity.
float decodeFloat(const json& value);
// Whole numbers only: 3 and 3.0 read as 3, 3.5 fails.
std::int64_t decodeInt(const json& value);
bool decodeBool(const json& value);
std::string decodeString(const json& value);

// The member named `key` of `object`; throws nlohmann::json::out_of_range (403)
// when it is missing and type_error when `object` is no object.
const json& required(const json& object, std::string_view key);
// The member named `key`, or nullptr when it is missing or null.
const json* optional(const json& object, std::string_view key);

} // namespace vocalith::coding
