/*
 * Allocates element buffers, rounding 100 bytes up to 128 because std::aligned_alloc wants a
 * multiple of its alignment.
 */
#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"

#include <new>

namespace platform::coreml::runtime {

AlignedBuffer allocateAligned(std::size_t bytes)
{
    AlignedBuffer buffer(std::aligned_alloc(kCacheLine, alignedSize(bytes)));
    if (buffer == nullptr) throw std::bad_alloc();
    return buffer;
}

} // namespace platform::coreml::runtime
