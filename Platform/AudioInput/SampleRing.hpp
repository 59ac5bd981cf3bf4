#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace platform {

// A fixed ring of float samples between one producer thread and one consumer
// thread. Neither side locks, waits or allocates, so a real-time audio
// callback can hand its samples over.
class SampleRing {
public:
    // Throws std::invalid_argument for a capacity of 0, std::length_error when
    // the capacity cannot be allocated.
    explicit SampleRing(std::size_t capacity);

    // Appends all the samples, or none when they do not fit.
    bool push(std::span<const float> samples) noexcept;
    // Moves up to out.size() of the oldest samples into out; returns how many.
    std::size_t pop(std::span<float> out) noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return ring_.size(); }

private:
    std::vector<float> ring_;
    // Running totals of samples written and read; the difference is the fill.
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> read_{0};
};

} // namespace platform
