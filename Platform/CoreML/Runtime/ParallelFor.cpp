/*
 * Splits a loop's range into near-equal pieces for the worker pool, or runs it on the calling
 * thread when it is small, nested or the pool is taken. The thread cap lives in the shared
 * RuntimeContext and is read afresh for each loop.
 */
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include "Platform/CoreML/Runtime/RuntimeContext.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "Platform/CoreML/Runtime/WorkerPool.hpp"

#include <algorithm>

namespace platform::coreml::runtime {

int threadLimit() { return RuntimeContext::instance().threadLimit(); }

void setThreadLimit(int n) { RuntimeContext::instance().setThreadLimit(n); }

void wakeWorkers() noexcept
{
    RuntimeContext& context = RuntimeContext::instance();
    if (context.threadLimit() > 1) context.workers().wake(context.threadLimit());
}

void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body)
{
    if (count <= 0) return;
    grain = std::max<std::int64_t>(grain, 1);
    RuntimeContext& context = RuntimeContext::instance();
    WorkerPool& pool = context.workers();
    const auto threads = std::min(static_cast<std::int64_t>(pool.size()), static_cast<std::int64_t>(context.threadLimit()));
    if (WorkerPool::insideBody() || count <= grain || threads == 1) {
        body(0, count);
        return;
    }
    testhooks::counters().loopsShared.fetch_add(1, std::memory_order_relaxed);
    // Up to four pieces per thread, so that a thread finishing early can take another.
    std::int64_t pieces = std::min<std::int64_t>(threads * 4, (count + grain - 1) / grain);
    const std::int64_t piece = (count + pieces - 1) / pieces;
    // Rounding the length up can leave fewer pieces than planned: count 10, grain 1 and 2 threads
    // plan 8, of length 2, so 5 cover the range.
    pieces = (count + piece - 1) / piece;
    const int helpers = static_cast<int>(std::min<std::int64_t>(threads - 1, pieces - 1));
    // Another caller's loop holds the workers (concurrent predictions): this one runs here.
    if (!pool.run(body, count, piece, pieces, helpers)) WorkerPool::runHere(body, count);
}

} // namespace platform::coreml::runtime
