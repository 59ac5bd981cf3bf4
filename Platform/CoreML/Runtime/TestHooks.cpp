/*
 * Gives tests a way into state the runtime shares: fields of the RuntimeContext singleton, and a
 * probe and counts held here as function-local statics.
 */
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include "Platform/CoreML/Runtime/RuntimeContext.hpp"

namespace platform::coreml::runtime::testhooks {

void setVectorUnitsEnabled(bool enabled) noexcept { RuntimeContext::instance().vectorUnitsEnabled_.store(enabled); }

void setMemoryBudget(std::size_t bytes) noexcept
{
    RuntimeContext& context = RuntimeContext::instance();
    // 0 can't be set as a budget, so 1 is the smallest a test can ask for.
    context.memoryBudget_.store(bytes == 0 ? context.defaultMemoryBudget_ : bytes);
}

Counters& counters() noexcept
{
    static Counters counts;
    return counts;
}

std::atomic<ProductProbe>& productProbe() noexcept
{
    static std::atomic<ProductProbe> probe{nullptr};
    return probe;
}

void setProductProbe(ProductProbe probe) noexcept { productProbe().store(probe); }

// Two separate loads: the pair is consistent only while no prediction is running.
CacheMergeCounts cacheMergeCounts() noexcept { return {counters().cacheMergesMade.load(), counters().cacheMergesComputed.load()}; }

std::uint64_t reusedResultCount() noexcept { return counters().resultsReused.load(); }

std::uint64_t sharedLoopCount() noexcept { return counters().loopsShared.load(); }

} // namespace platform::coreml::runtime::testhooks
