#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

// One sequence (timeline) of a project document.
struct TimelineSummary {
    // The name of the project holding the sequence, else "Без названия".
    std::string sequenceName;
    RationalTime duration;
    // The id of the sequence's format resource.
    std::optional<std::string> formatReference;
    // Asset clips and titles anywhere inside the sequence.
    std::int64_t assetCount = 0;
    std::int64_t existingTitleCount = 0;
};

} // namespace velmora
