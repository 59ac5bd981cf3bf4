#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/PropertyList/PropertyListValue.hpp"

namespace velmora::app::detail {

// Both layers of a payload, kept so that a writer can put the edited object
// table back with every other key unchanged.
struct ClipboardPayload {
    platform::PropertyListDictionary outer;
    platform::PropertyListDictionary inner;
    platform::PropertyListArray objects;

    // invalidOuterArchive / invalidInnerArchive.
    static ClipboardPayload decode(std::span<const std::uint8_t> bytes);
    // Binary property lists in both layers. Errors of the property-list writer
    // come out as invalidInnerArchive: the value the writer refused came from
    // the payload.
    [[nodiscard]] std::vector<std::uint8_t> encode() &&;
};

} // namespace velmora::app::detail
