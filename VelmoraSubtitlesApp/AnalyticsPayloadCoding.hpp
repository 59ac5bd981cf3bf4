#pragma once

// JSON coding of the analytics payload. Only translation units that serialise include
// this header, and they link nlohmann themselves: the type's own header stays
// free of it, so the application's public headers never reach nlohmann.

#include "VelmoraSubtitlesApp/AnalyticsPayload.hpp"

#include <nlohmann/json.hpp>

namespace velmora::app {

// One object with the members in field order.
void to_json(nlohmann::ordered_json& json, const AnalyticsPayload& payload);

} // namespace velmora::app
