#pragma once

// JSON coding of the audio input configuration.
// Only translation units that serialise include this header, and they link
// nlohmann themselves: the types' own headers stay free of it.

#include <nlohmann/json.hpp>

#include "Vocalith/AudioInputConfig.hpp"

namespace vocalith {

// Stored keyed by the case with the payload under "_0":
// {"specificChannel":{"_0":1}}, {"sumChannels":{"_0":[0,1]}}, {"sumChannels":{}}
// (no list). Reading fails with a type error "Invalid number of keys found,
// expected one." unless exactly one known case key is present; under
// "sumChannels" a missing (or null) "_0" is no list.
nlohmann::json encodeChannelMode(const AudioInputConfig::ChannelMode& mode);
AudioInputConfig::ChannelMode decodeChannelMode(const nlohmann::json& j);

} // namespace vocalith
