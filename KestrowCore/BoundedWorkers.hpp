#pragma once

#include <cstddef>
#include <functional>

// The engine's one way to run several inputs at once: a fixed number of
// workers, the caller among them, take the inputs' indexes in turn.
namespace kestrow::BoundedWorkers {

// Runs body(i) for every i in [0, count), at most `workers` at a time (0:
// all at once), and returns when all have ended. The caller's thread is one of
// the workers, so one worker runs everything on it. An exception of a body
// stops no other index; the first is rethrown here once all have ended, so
// none leaves a worker's thread.
void forEachIndex(std::size_t count, std::size_t workers, const std::function<void(std::size_t index)>& body);

} // namespace kestrow::BoundedWorkers
