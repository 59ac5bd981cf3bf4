#pragma once

#include <string>

namespace platform {

// One audio device as the capture library lists it; devices without input
// channels are listed too.
struct AudioInputDevice {
    // The library's index of the device, stable while the process runs.
    int index = 0;
    std::string name;
    int inputChannelCount = 0;
    double defaultSampleRate = 0;

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

} // namespace platform
