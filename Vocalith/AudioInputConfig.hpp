#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vocalith {

// How the audio-file loader makes one channel out of a file's channels.
struct AudioInputConfig {
    // Take one channel (channel 0 when the index is out of range).
    struct SpecificChannel {
        std::int64_t channel = 0;
        friend bool operator==(const SpecificChannel&, const SpecificChannel&) = default;
    };
    // Sum the listed channels, all of them when there is no list.
    struct SumChannels {
        std::optional<std::vector<std::int64_t>> channels{};
        friend bool operator==(const SumChannels&, const SumChannels&) = default;
    };
    using ChannelMode = std::variant<SpecificChannel, SumChannels>;

    ChannelMode channelMode = SumChannels{};

    friend bool operator==(const AudioInputConfig&, const AudioInputConfig&) = default;
};

// Stored keyed by the case with the payload under "_0":
// {"specificChannel":{"_0":1}}, {"sumChannels":{"_0":[0,1]}}, {"sumChannels":{}}
// (no list). Reading fails with a type error "Invalid number of keys found,
// expected one." unless exactly one known case key is present; under
// "sumChannels" a missing (or null) "_0" is no list.
nlohmann::json encodeChannelMode(const AudioInputConfig::ChannelMode& mode);
AudioInputConfig::ChannelMode decodeChannelMode(const nlohmann::json& j);

} // namespace vocalith

// Hashed over the payload; the standard hash of the variant adds the case.
template <>
struct std::hash<vocalith::AudioInputConfig::SpecificChannel> {
    std::size_t operator()(const vocalith::AudioInputConfig::SpecificChannel& mode) const noexcept;
};
template <>
struct std::hash<vocalith::AudioInputConfig::SumChannels> {
    std::size_t operator()(const vocalith::AudioInputConfig::SumChannels& mode) const noexcept;
};
