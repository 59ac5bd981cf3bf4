#pragma once

#include <cstdint>
#include <functional>

namespace platform::coreml::runtime {

// Runs body(begin, end) over consecutive pieces of [0, count), at least `grain` long, on the
// runtime's worker threads and the calling thread; returns when all pieces are done. Pieces
// write disjoint results; `body` must not throw. Calls from inside a body run serially.
void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body);

} // namespace platform::coreml::runtime
