#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/AudioInput/AudioInputDevice.hpp"
#include "Platform/Media/PCMBuffer.hpp"

namespace platform {

// The rate and channel count a capture stream delivers.
struct AudioInputFormat {
    double sampleRate = 0;
    int channelCount = 0;
};

// One open capture from one device. Buffers reach the callback on a thread
// of the stream's own, never on the device's real-time thread, so the
// callback may take locks and allocate; it must not throw, nor start, pause
// or destroy its own stream.
class AudioInputStream {
public:
    // Stops the capture; no callback runs once the destructor has returned.
    virtual ~AudioInputStream() = default;

    // Starts or restarts delivering; nothing happens while running. Throws
    // AudioInputError.
    virtual void start() = 0;
    // Stops capturing until the next start; audio arriving meanwhile is lost,
    // buffers captured before may still be delivered. Throws AudioInputError.
    virtual void pause() = 0;
    [[nodiscard]] virtual AudioInputFormat format() const = 0;
};

// The machine's audio inputs.
class AudioInput {
public:
    // Non-interleaved float frames of one captured buffer, in the stream's
    // format; valid only during the call.
    using Callback = std::function<void(const PCMBuffer& buffer)>;

    virtual ~AudioInput() = default;

    // Every device, in the library's order. Throws AudioInputError when the
    // list cannot be read.
    [[nodiscard]] virtual std::vector<AudioInputDevice> devices() = 0;
    // Opens a stopped capture of the device (the default input when absent)
    // in buffers of about framesPerBuffer frames (0: the library's choice).
    // Throws AudioInputError.
    [[nodiscard]] virtual std::unique_ptr<AudioInputStream> open(std::optional<int> device, std::size_t framesPerBuffer,
                                                                 Callback callback) = 0;
};

} // namespace platform
