#pragma once

#include <cstdint>
#include <span>

#include "Platform/PropertyList/PropertyListLimits.hpp"

namespace platform::detail {

// Walks a binary property list's object graph without building it: every
// offset, length and reference must lie inside the file, no container may
// reach itself, and the tree libplist would expand must stay within the
// limits. Throws PropertyListError (malformed, cyclic, tooComplex, tooLarge).
void checkBinaryPropertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits);

} // namespace platform::detail
