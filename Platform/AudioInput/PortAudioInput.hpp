#pragma once

#include "Platform/AudioInput/AudioInput.hpp"
#include "Platform/AudioInput/CaptureDelivery.hpp"

namespace platform {

// Audio capture through PortAudio. The library is initialised on first use,
// once per process; a machine without audio devices lists none and fails to
// open a capture with an AudioInputError.
class PortAudioInput : public AudioInput {
public:
    // Each capture opened here reports its dropped buffers, one burst at a
    // time, to reportDrops (on its delivery thread).
    explicit PortAudioInput(CaptureDelivery::DropReport reportDrops = {}) : reportDrops_(std::move(reportDrops)) {}

    [[nodiscard]] std::vector<AudioInputDevice> devices() override;
    [[nodiscard]] std::unique_ptr<AudioInputStream> open(std::optional<int> device, std::size_t framesPerBuffer,
                                                         Callback callback) override;

private:
    CaptureDelivery::DropReport reportDrops_;
};

} // namespace platform
