#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::coreml::runtime {

AlignedBuffer allocateAligned(std::size_t bytes)
{
    AlignedBuffer buffer(std::aligned_alloc(kCacheLine, alignedSize(bytes)));
    if (buffer == nullptr) throw std::bad_alloc();
    return buffer;
}

void releasePages(const void* begin, std::size_t bytes) noexcept
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace platform::coreml::runtime
