#pragma once

#include "Platform/AudioInput/AudioInput.hpp"

namespace platform {

// Audio capture through PortAudio. The library is initialised on first use,
// once per process; a machine without audio devices lists none and fails to
// open a capture with an AudioInputError.
class PortAudioInput : public AudioInput {
public:
    [[nodiscard]] std::vector<AudioInputDevice> devices() override;
    [[nodiscard]] std::unique_ptr<AudioInputStream> open(std::optional<int> device, std::size_t framesPerBuffer,
                                                         Callback callback) override;
};

} // namespace platform
