#pragma once

// JSON coding of the model-support tables.
// Only translation units that serialise include this header, and they link
// nlohmann themselves: the types' own headers stay free of it.

#include <nlohmann/json.hpp>

#include "Vocalith/ModelSupportConfig.hpp"

namespace vocalith {

void to_json(nlohmann::json& j, const ModelSupport& support);
void from_json(const nlohmann::json& j, ModelSupport& support);
void to_json(nlohmann::json& j, const DeviceSupport& support);
void from_json(const nlohmann::json& j, DeviceSupport& support);
// Writes "name", "version" and "device_support" only.
void to_json(nlohmann::json& j, const ModelSupportConfig& config);

} // namespace vocalith

// Decoding builds the table with the fallback merge switched on; missing keys
// and wrong types fail with nlohmann's errors ("chips" may be missing).
template <>
struct nlohmann::adl_serializer<vocalith::ModelSupportConfig> {
    static vocalith::ModelSupportConfig from_json(const json& j);
    static void to_json(json& j, const vocalith::ModelSupportConfig& config) { vocalith::to_json(j, config); }
};
