#pragma once

#include <cstdint>
#include <functional>

namespace platform::coreml::runtime {

// Runs body(begin, end) over consecutive pieces of [0, count), at least `grain` long, on the
// runtime's worker threads and the calling thread; returns when all pieces are done. Pieces
// write disjoint results; when a piece throws, the other pieces still run and the first
// exception is rethrown to the caller. Calls from inside a body run serially.
// Threads a parallelFor (and so the runtime's products, which run OpenBLAS single-threaded in
// its pieces) may use: all cores unless capped by setThreadLimit or, before the first use, the
// environment variable VELMORA_THREADS.
[[nodiscard]] int threadLimit();
// Caps the threads of the runtime (n <= 0 restores all cores).
void setThreadLimit(int n);

// Wakes idle worker threads that went to sleep, so that they watch for loops again: called when
// a burst of loops is about to start (a prediction), since a thread woken by a loop itself
// arrives too late to help with it.
void wakeWorkers() noexcept;

void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body);

} // namespace platform::coreml::runtime
