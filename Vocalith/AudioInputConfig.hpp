#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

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
