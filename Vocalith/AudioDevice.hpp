#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vocalith {

// An audio input device: its index in the capture library and its name
// (empty when the library gives none).
struct AudioDevice {
    std::uint32_t id = 0;
    std::string name;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

} // namespace vocalith

template <>
struct std::hash<vocalith::AudioDevice> {
    std::size_t operator()(const vocalith::AudioDevice& device) const noexcept;
};
