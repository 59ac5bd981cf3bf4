#pragma once

// JSON coding of the update manifest. Only translation units that serialise include
// this header, and they link nlohmann themselves: the type's own header stays
// free of it, so the application's public headers never reach nlohmann.

#include "VelmoraSubtitlesApp/UpdateManifest.hpp"

#include <nlohmann/json.hpp>

namespace velmora::app {

// Strict: "version" and "dmg_url" must be strings; each note may be absent,
// null or a string. Members not listed are ignored. Anything else throws
// nlohmann::json::exception.
void from_json(const nlohmann::json& json, UpdateManifest& manifest);
// The same keys; absent notes are left out.
void to_json(nlohmann::json& json, const UpdateManifest& manifest);

} // namespace velmora::app
