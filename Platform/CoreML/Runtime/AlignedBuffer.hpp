#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace platform::coreml::runtime {

// Element buffers start on a cache line: vector loads and streaming stores never split one,
// and threads writing neighbouring pieces share no line at the start.
inline constexpr std::size_t kCacheLine = 64;

// `bytes` rounded up to whole cache lines, at least one.
[[nodiscard]] constexpr std::size_t alignedSize(std::size_t bytes) noexcept
{
    return bytes == 0 ? kCacheLine : (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

struct AlignedFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Memory of alignedSize(bytes) bytes starting on a cache line.
using AlignedBuffer = std::unique_ptr<void, AlignedFree>;

// Uninitialised; throws std::bad_alloc when the memory is not there.
[[nodiscard]] AlignedBuffer allocateAligned(std::size_t bytes);

} // namespace platform::coreml::runtime
