#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "Platform/AudioInput/AudioInput.hpp"
#include "Platform/AudioInput/SampleRing.hpp"
#include "Platform/Media/PCMBuffer.hpp"

namespace platform {

// Carries a capture's interleaved buffers from the device's real-time thread
// to a delivery thread of its own, which hands them to the callback as
// non-interleaved buffers. The real-time side never waits: when the delivery
// falls a whole ring behind, a buffer is dropped and counted, and the drops of
// one burst are reported once, after the delivery has caught up.
class CaptureDelivery {
public:
    // Receives the number of buffers dropped since the last report, on the
    // delivery thread; must not throw.
    using DropReport = std::function<void(std::uint64_t droppedBuffers)>;

    // The ring holds ringBuffers buffers of framesPerBuffer frames. Throws
    // std::invalid_argument for zero sizes or channels.
    CaptureDelivery(AudioInputFormat format, std::size_t framesPerBuffer, std::size_t ringBuffers, AudioInput::Callback callback,
                    DropReport reportDrops = {});
    // Delivers what the ring still holds, reports drops not yet reported and
    // joins the delivery thread. The real-time side must have stopped pushing.
    ~CaptureDelivery();
    CaptureDelivery(const CaptureDelivery&) = delete;
    CaptureDelivery& operator=(const CaptureDelivery&) = delete;

    // The real-time side: hands `frames` interleaved frames over, or drops
    // them all when the ring lacks room. Never locks, waits or allocates.
    void push(const float* interleaved, std::size_t frames) noexcept;

    // Buffers dropped since construction.
    [[nodiscard]] std::uint64_t droppedBuffers() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    void wake() noexcept;
    void deliver();
    void reportDrops() noexcept;

    AudioInputFormat format_;
    AudioInput::Callback callback_;
    DropReport reportDrops_;
    SampleRing ring_;
    std::vector<float> interleaved_;
    PCMBuffer buffer_;
    std::atomic<std::uint32_t> signal_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> dropped_{0};
    // Only the delivery thread reads and writes it.
    std::uint64_t reported_ = 0;
    std::thread delivery_;
};

} // namespace platform
