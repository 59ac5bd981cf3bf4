#pragma once

#include <cstdint>
#include <span>

#include "Platform/PropertyList/PropertyListLimits.hpp"
#include "Platform/PropertyList/PropertyListValue.hpp"

namespace platform::detail {

// Reads an XML property list with the XML layer's safe parser (no network, no
// entity expansion, no DTD loading) rather than libplist's own, which recurses
// without bound and reads the internal DTD subset as content. Throws
// PropertyListError (malformed, tooComplex).
PropertyListValue readXMLPropertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits);

} // namespace platform::detail
