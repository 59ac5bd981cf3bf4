#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure of audio capture: no device, a device that cannot be opened or
// started, a device list that cannot be read. The description says which.
class AudioInputError : public std::runtime_error {
public:
    explicit AudioInputError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace platform
