/*
 * Moves samples through a fixed ring using two running totals, one advanced by push and the other
 * by pop. Each side reads its own total relaxed and the other's with acquire, which pairs with the
 * release store that ends each transfer.
 */
#include "Platform/AudioInput/SampleRing.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform {

SampleRing::SampleRing(std::size_t capacity) : ring_(capacity)
{
    if (capacity == 0) {
        throw std::invalid_argument("A sample ring holds at least one sample");
    }
}

bool SampleRing::push(std::span<const float> samples) noexcept
{
    const std::size_t written = written_.load(std::memory_order_relaxed);
    const std::size_t read = read_.load(std::memory_order_acquire);
    if (ring_.size() - (written - read) < samples.size()) {
        return false;
    }
    // With 8 slots, 14 written and 9 read, 3 are free; pushing 3 starts at slot 6, puts 2 there
    // and wraps 1 to slot 0.
    const std::size_t start = written % ring_.size();
    const std::size_t first = std::min(samples.size(), ring_.size() - start);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
    written_.store(written + samples.size(), std::memory_order_release);
    return true;
}

std::size_t SampleRing::pop(std::span<float> out) noexcept
{
    const std::size_t read = read_.load(std::memory_order_relaxed);
    const std::size_t written = written_.load(std::memory_order_acquire);
    const std::size_t count = std::min(out.size(), written - read);
    if (count == 0) {
        return 0;
    }
    const std::size_t start = read % ring_.size();
    const std::size_t first = std::min(count, ring_.size() - start);
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(start), first, out.begin());
    std::copy_n(ring_.begin(), count - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    // Stored only after the copy, so the producer cannot overwrite samples still being read.
    read_.store(read + count, std::memory_order_release);
    return count;
}

} // namespace platform
