/*
 * Carries captured audio from the thread that calls push to a thread of its own, where the
 * callback runs. push puts interleaved samples into a ring and raises a signal; deliver drains the
 * ring, sorts the samples into one plane per channel and calls back, then reports drops and sleeps
 * until the signal changes.
 */
#include "Platform/AudioInput/CaptureDelivery.hpp"

#include <span>
#include <stdexcept>

namespace platform {
namespace {

// Runs within the member initialisers, so bad arguments throw before the thread exists.
std::size_t checkedSamples(const AudioInputFormat& format, std::size_t framesPerBuffer, std::size_t ringBuffers)
{
    if (format.channelCount < 1 || framesPerBuffer == 0 || ringBuffers == 0) {
        throw std::invalid_argument("A capture delivers buffers of at least one frame of at least one channel");
    }
    return framesPerBuffer * static_cast<std::size_t>(format.channelCount);
}

} // namespace

CaptureDelivery::CaptureDelivery(AudioInputFormat format, std::size_t framesPerBuffer, std::size_t ringBuffers,
                                 AudioInput::Callback callback, DropReport reportDrops)
    : format_(format),
      callback_(std::move(callback)),
      reportDrops_(std::move(reportDrops)),
      ring_(checkedSamples(format, framesPerBuffer, ringBuffers) * ringBuffers),
      interleaved_(checkedSamples(format, framesPerBuffer, ringBuffers)),
      buffer_(format.sampleRate, format.channelCount, framesPerBuffer)
{
    // Started last, because deliver uses the other members at once.
    delivery_ = std::thread([this] { deliver(); });
}

CaptureDelivery::~CaptureDelivery()
{
    // The flag is set before the wake, so the woken thread finds it; the join keeps the members
    // alive until deliver returns.
    stopping_.store(true, std::memory_order_release);
    wake();
    delivery_.join();
}

void CaptureDelivery::push(const float* interleaved, std::size_t frames) noexcept
{
    if (!ring_.push({interleaved, frames * static_cast<std::size_t>(format_.channelCount)})) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    // Wakes after a refused push too, so that the drop gets reported.
    wake();
}

void CaptureDelivery::wake() noexcept
{
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
}

void CaptureDelivery::deliver()
{
    const auto channels = static_cast<std::size_t>(format_.channelCount);
    for (;;) {
        // Read before draining: if a push raises the signal from 5 to 6 after the ring was found
        // empty, wait(5) returns at once instead of sleeping through it.
        const std::uint32_t seen = signal_.load(std::memory_order_acquire);
        while (const std::size_t count = ring_.pop(interleaved_)) {
            const std::size_t frames = count / channels;
            for (std::size_t c = 0; c < channels; ++c) {
                float* plane = buffer_.channelData(static_cast<int>(c));
                for (std::size_t f = 0; f < frames; ++f) {
                    // With two channels, frame 1 of channel 0 lies at index 2.
                    plane[f] = interleaved_[f * channels + c];
                }
            }
            buffer_.setFrameLength(frames);
            try {
                callback_(buffer_);
            } catch (...) {
                // A callback must not throw; the buffer is lost, the capture goes on.
            }
        }
        // The ring is empty, so a burst of drops has ended: one report for all of it.
        reportDrops();
        // Checked only once the ring is empty, so buffers queued before the stop are still
        // delivered.
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        signal_.wait(seen, std::memory_order_acquire);
    }
}

void CaptureDelivery::reportDrops() noexcept
{
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped == reported_) {
        return;
    }
    // Both counts are running totals: 7 dropped with 4 reported gives a burst of 3.
    const std::uint64_t burst = dropped - reported_;
    reported_ = dropped;
    if (reportDrops_) {
        try {
            reportDrops_(burst);
        } catch (...) {
            // A report must not throw; the count stays readable.
        }
    }
}

} // namespace platform
