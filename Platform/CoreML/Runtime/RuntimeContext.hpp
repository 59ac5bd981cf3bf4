#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::coreml::runtime {

class WorkerPool;

namespace testhooks {
void setVectorUnitsEnabled(bool enabled) noexcept;
void setMemoryBudget(std::size_t bytes) noexcept;
} // namespace testhooks

// What the runtime sets up once per process, when first used: the cap on its threads (from
// VELMORA_THREADS, read here only), whether the vector loops run and the worker pool (OpenBLAS
// is set to one thread apart, at each build and prediction: OpenBlas.hpp). The counts that only
// tests read are the test hooks' (TestHooks.hpp).
class RuntimeContext {
public:
    // Inline: the vector loops ask for it at every call.
    [[nodiscard]] static RuntimeContext& instance()
    {
        static RuntimeContext context;
        return context;
    }
    ~RuntimeContext();
    RuntimeContext(const RuntimeContext&) = delete;
    RuntimeContext& operator=(const RuntimeContext&) = delete;

    // Threads a loop may use: all cores unless capped.
    [[nodiscard]] int threadLimit() const noexcept { return threadLimit_.load(); }
    // Caps the threads; n <= 0 restores all cores.
    void setThreadLimit(int n) noexcept;

    // Whether the AVX2/FMA/F16C loops of VectorMath run: the CPU has them and tests have not
    // switched them off.
    [[nodiscard]] bool vectorUnitsActive() const noexcept { return vectorUnits_ && vectorUnitsEnabled_.load(std::memory_order_relaxed); }

    [[nodiscard]] WorkerPool& workers() noexcept { return *workers_; }

    // Bytes the computed values of one prediction may hold at once: half the physical memory, at
    // least 1 GB. Whisper's large models need a few hundred MB; a program that plans more fails at
    // load, one whose sizes grow past it only at prediction fails there, before the system would
    // kill the process.
    [[nodiscard]] std::size_t memoryBudget() const noexcept { return memoryBudget_.load(std::memory_order_relaxed); }

private:
    RuntimeContext();
    friend void testhooks::setVectorUnitsEnabled(bool enabled) noexcept;
    friend void testhooks::setMemoryBudget(std::size_t bytes) noexcept;

    std::atomic<int> threadLimit_;
    const bool vectorUnits_;
    std::atomic<bool> vectorUnitsEnabled_{true};
    const std::size_t defaultMemoryBudget_;
    std::atomic<std::size_t> memoryBudget_;
    std::unique_ptr<WorkerPool> workers_;
};

} // namespace platform::coreml::runtime
