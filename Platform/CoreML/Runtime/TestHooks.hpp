#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Switches and counts of the runtime's context that only tests use.
namespace platform::coreml::runtime::testhooks {

// On: VectorMath's AVX2 loops run where the CPU has them; off forces the plain loops, so that
// tests cover both on any machine.
void setVectorUnitsEnabled(bool enabled) noexcept;

// Replaces the memory budget of a prediction (RuntimeContext::memoryBudget) for the models
// loaded after it, so that tests show its checks with small values; 0 restores the default.
void setMemoryBudget(std::size_t bytes) noexcept;

// Key/value cache merges left as terms for the products that read them, and merges written out
// after all (by a product that could not read the terms), since the process started: tests
// check with these that products take a merge as terms.
struct CacheMergeCounts {
    std::uint64_t made = 0;
    std::uint64_t computed = 0;
};
[[nodiscard]] CacheMergeCounts cacheMergeCounts() noexcept;

// Operations whose results a prediction took from the previous one instead of running them,
// since the process started: tests check with this when results are reused.
[[nodiscard]] std::uint64_t reusedResultCount() noexcept;

// Loops parallelFor handed to the worker threads (not those it ran on the caller alone), since
// the process started: tests and benchmarks count with this the passes over the threads a
// prediction makes.
[[nodiscard]] std::uint64_t sharedLoopCount() noexcept;

// Called inside each OpenBLAS product, on the thread that runs it, just before OpenBLAS is;
// null (the default) calls nothing. Tests read OpenBLAS's state as the products find it.
using ProductProbe = void (*)();
void setProductProbe(ProductProbe probe) noexcept;
// Where the products find the probe.
[[nodiscard]] std::atomic<ProductProbe>& productProbe() noexcept;

// Where the runtime adds up the counts above, as it works; nothing but the
// readers above reads them.
struct Counters {
    std::atomic<std::uint64_t> cacheMergesMade{0};
    std::atomic<std::uint64_t> cacheMergesComputed{0};
    std::atomic<std::uint64_t> resultsReused{0};
    std::atomic<std::uint64_t> loopsShared{0};
};
[[nodiscard]] Counters& counters() noexcept;

} // namespace platform::coreml::runtime::testhooks
