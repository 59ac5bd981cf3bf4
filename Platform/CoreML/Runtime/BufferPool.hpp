#pragma once

#include "Platform/CoreML/Runtime/AlignedBuffer.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace platform::coreml::runtime {

// Keeps large element buffers between predictions so that a prediction reuses the pages
// of the previous one instead of mapping and faulting in fresh memory for every value.
// Thread-safe; buffers hand themselves back when their last holder lets go, also after
// they left the prediction as outputs.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    // Buffers below this size come from the general allocator.
    static constexpr std::size_t kMinimumBytes = std::size_t{64} << 10;
    // At most this much memory is kept idle.
    static constexpr std::size_t kMaximumCachedBytes = std::size_t{1} << 30;

    static std::shared_ptr<BufferPool> make() { return std::shared_ptr<BufferPool>(new BufferPool()); }
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A 64-byte aligned buffer of at least `bytes` bytes (contents undefined).
    [[nodiscard]] std::shared_ptr<void> acquire(std::size_t bytes);
    [[nodiscard]] std::size_t cachedBytes() const;

    // A 64-byte aligned buffer of at least `bytes` bytes (contents undefined): a large one from
    // the pool of the current thread's scope when there is one, else from the general allocator.
    // Throws OpError when a large one would take the scope's buffers past its budget.
    [[nodiscard]] static std::shared_ptr<void> allocate(std::size_t bytes);

    // The large buffers taken under one scope (a prediction) and still held, against a limit.
    struct Budget {
        std::size_t limit = 0;
        std::atomic<std::size_t> held{0};
    };

    // Makes `pool` the source of large tensor buffers on this thread while it lives; with a
    // budget, the large buffers taken under it may hold at most `budget` bytes at once (without,
    // the enclosing scope's budget holds).
    class Scope {
    public:
        explicit Scope(BufferPool* pool, std::size_t budget = 0);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BufferPool* previous_;
        std::shared_ptr<Budget> budget_;
        const std::shared_ptr<Budget>* previousBudget_;
    };
    // The pool of the current thread's scope, if any.
    [[nodiscard]] static BufferPool* current() noexcept;

private:
    BufferPool() = default;
    std::shared_ptr<void> acquire(std::size_t bytes, const std::shared_ptr<Budget>& budget);
    void release(AlignedBuffer buffer, std::size_t bytes) noexcept;

    mutable std::mutex mutex_;
    std::multimap<std::size_t, AlignedBuffer> idle_;
    std::size_t cachedBytes_ = 0;
};

} // namespace platform::coreml::runtime
