#include "Platform/CoreML/Runtime/BufferPool.hpp"

#include <cstdlib>
#include <iterator>
#include <new>

namespace platform::coreml::runtime {

namespace {
thread_local BufferPool* currentPool = nullptr;
}

BufferPool::Scope::Scope(BufferPool* pool) noexcept : previous_(currentPool) { currentPool = pool; }
BufferPool::Scope::~Scope() { currentPool = previous_; }
BufferPool* BufferPool::current() noexcept { return currentPool; }

BufferPool::~BufferPool()
{
    for (const auto& entry : idle_) std::free(entry.second);
}

std::shared_ptr<void> BufferPool::acquire(std::size_t bytes)
{
    const std::size_t rounded = (bytes + 4095) / 4096 * 4096;
    void* buffer = nullptr;
    std::size_t size = rounded;
    {
        std::lock_guard lock(mutex_);
        // Reuse a buffer of the same size or slightly larger: of those, the one given back
        // last, whose lines are the likeliest to be still in cache.
        auto it = idle_.lower_bound(rounded);
        if (it != idle_.end() && it->first <= rounded + rounded / 4) {
            it = std::prev(idle_.upper_bound(it->first));
            buffer = it->second;
            size = it->first;
            cachedBytes_ -= size;
            idle_.erase(it);
        }
    }
    if (buffer == nullptr) {
        buffer = std::aligned_alloc(64, rounded);
        if (buffer == nullptr) throw std::bad_alloc();
    }
    std::shared_ptr<BufferPool> self = shared_from_this();
    return std::shared_ptr<void>(buffer, [self, size](void* p) { self->release(p, size); });
}

void BufferPool::release(void* buffer, std::size_t bytes) noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (cachedBytes_ + bytes <= kMaximumCachedBytes) {
            try {
                idle_.emplace(bytes, buffer);
                cachedBytes_ += bytes;
                return;
            } catch (...) {
            }
        }
    }
    std::free(buffer);
}

std::size_t BufferPool::cachedBytes() const
{
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

} // namespace platform::coreml::runtime
