#include "Platform/CoreML/Runtime/BufferPool.hpp"

#include "Platform/CoreML/Runtime/OpContext.hpp"

#include <iterator>
#include <string>

namespace platform::coreml::runtime {

namespace {
thread_local BufferPool* currentPool = nullptr;
thread_local const std::shared_ptr<BufferPool::Budget>* currentBudget = nullptr;
} // namespace

BufferPool::Scope::Scope(BufferPool* pool, std::size_t budget)
    : previous_(currentPool),
      budget_(budget == 0 ? nullptr : std::make_shared<Budget>()),
      previousBudget_(currentBudget)
{
    currentPool = pool;
    if (budget_ != nullptr) {
        budget_->limit = budget;
        currentBudget = &budget_;
    }
}

BufferPool::Scope::~Scope()
{
    currentPool = previous_;
    currentBudget = previousBudget_;
}

BufferPool* BufferPool::current() noexcept { return currentPool; }

BufferPool::~BufferPool() = default;

std::shared_ptr<void> BufferPool::allocate(std::size_t bytes)
{
    if (BufferPool* pool = current(); pool != nullptr && bytes >= kMinimumBytes) {
        static const std::shared_ptr<Budget> none;
        return pool->acquire(bytes, currentBudget != nullptr ? *currentBudget : none);
    }
    return allocateAligned(bytes);
}

std::shared_ptr<void> BufferPool::acquire(std::size_t bytes) { return acquire(bytes, nullptr); }

std::shared_ptr<void> BufferPool::acquire(std::size_t bytes, const std::shared_ptr<Budget>& budget)
{
    const std::size_t rounded = (bytes + 4095) / 4096 * 4096;
    // Counted before the memory is taken: a program that asks for more than the machine has
    // fails here instead of in the allocator or, with overcommit, at the kernel's hands.
    if (budget != nullptr && budget->held.fetch_add(rounded, std::memory_order_relaxed) + rounded > budget->limit) {
        const std::size_t held = budget->held.fetch_sub(rounded, std::memory_order_relaxed) - rounded;
        throw OpError("a buffer of " + std::to_string(bytes) + " bytes would take the prediction's values from " + std::to_string(held) +
                      " past their memory budget of " + std::to_string(budget->limit) + " bytes");
    }
    struct Uncount {
        const std::shared_ptr<Budget>& budget;
        std::size_t bytes;
        bool armed = true;
        ~Uncount()
        {
            if (armed && budget != nullptr) budget->held.fetch_sub(bytes, std::memory_order_relaxed);
        }
    } uncount{budget, rounded};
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
    uncount.armed = false; // from here the deleter gives the bytes back, also if it runs at once
    return std::shared_ptr<void>(buffer.release(), [self, size, budget, rounded](void* p) {
        if (budget != nullptr) budget->held.fetch_sub(rounded, std::memory_order_relaxed);
        self->release(AlignedBuffer(p), size);
    });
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
