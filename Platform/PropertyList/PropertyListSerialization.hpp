#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/PropertyList/PropertyListError.hpp"
#include "Platform/PropertyList/PropertyListLimits.hpp"
#include "Platform/PropertyList/PropertyListValue.hpp"

// Reading and writing property lists: binary ("bplist00") and XML in, binary
// version 1.0 out. Keyed-archive references stay PropertyListUID both ways
// (in XML they are the one-key dictionaries {"CF$UID": n}).
namespace platform::PropertyListSerialization {

// Throws PropertyListError: tooLarge (also for a binary list whose shared
// values expand past the limit), tooComplex, cyclic or malformed.
PropertyListValue propertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits = {});

// Throws PropertyListError::writeFailed, also for containers nested deeper
// than the default limits allow.
std::vector<std::uint8_t> binaryData(const PropertyListValue& value);

} // namespace platform::PropertyListSerialization
