#pragma once

// JSON coding of PropertyLock. Only translation units that link nlohmann
// include this header; the library's other headers stay free of it.

#include <nlohmann/json.hpp>

#include "KestrowCore/ConcurrencyUtilities.hpp"

namespace kestrow {

// Encoding holds the lock for the whole encoding of the value.
template <typename T>
void to_json(nlohmann::json& json, const PropertyLock<T>& property)
{
    property.withLock([&](const T& value) { json = value; });
}

template <typename T>
void from_json(const nlohmann::json& json, PropertyLock<T>& property)
{
    property = PropertyLock<T>(json.get<T>());
}

} // namespace kestrow
