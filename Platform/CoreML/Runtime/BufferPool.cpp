#include "Platform/CoreML/Runtime/BufferPool.hpp"

#include <iterator>

namespace platform::coreml::runtime {

namespace {
thread_local BufferPool* currentPool = nullptr;
}

BufferPool::Scope::Scope(BufferPool* pool) noexcept : previous_(currentPool) { currentPool = pool; }
BufferPool::Scope::~Scope() { currentPool = previous_; }
BufferPool* BufferPool::current() noexcept { return currentPool; }

BufferPool::~BufferPool() = default;

std::shared_ptr<void> BufferPool::allocate(std::size_t bytes)
{
    if (BufferPool* pool = current(); pool != nullptr && bytes >= kMinimumBytes) return pool->acquire(bytes);
    return allocateAligned(bytes);
}

std::shared_ptr<void> BufferPool::acquire(std::size_t bytes)
{
    const std::size_t rounded = (bytes + 4095) / 4096 * 4096;
    AlignedBuffer buffer;
    std::size_t size = rounded;
    {
        std::lock_guard lock(mutex_);
        // Reuse a buffer of the same size or slightly larger: of those, the one given back
        // last, whose lines are the likeliest to be still in cache.
        auto it = idle_.lower_bound(rounded);
        if (it != idle_.end() && it->first <= rounded + rounded / 4) {
            it = std::prev(idle_.upper_bound(it->first));
            buffer = std::move(it->second);
            size = it->first;
            cachedBytes_ -= size;
            idle_.erase(it);
        }
    }
    if (buffer == nullptr) buffer = allocateAligned(rounded);
    std::shared_ptr<BufferPool> self = shared_from_this();
    return std::shared_ptr<void>(buffer.release(), [self, size](void* p) { self->release(AlignedBuffer(p), size); });
}

void BufferPool::release(AlignedBuffer buffer, std::size_t bytes) noexcept
{
    std::lock_guard lock(mutex_);
    if (cachedBytes_ + bytes > kMaximumCachedBytes) return;
    try {
        idle_.emplace(bytes, std::move(buffer));
        cachedBytes_ += bytes;
    } catch (...) {
        // Not kept: the buffer is freed on return.
    }
}

std::size_t BufferPool::cachedBytes() const
{
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

} // namespace platform::coreml::runtime
