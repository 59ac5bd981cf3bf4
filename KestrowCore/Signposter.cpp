/*
 * Reports the begin and end of intervals to one collector shared by the whole process. Ids come
 * from an atomic counter even while tracing is off, so an interval begun then can still be ended
 * under a collector installed later.
 */
#include "KestrowCore/Signposter.hpp"

#include <mutex>
#include <utility>

namespace kestrow {
namespace {

std::atomic<std::uint64_t> nextID{1};
std::mutex collectorMutex;
std::shared_ptr<const Signposter::Collector> installedCollector;
std::atomic<bool> tracing{false};

std::shared_ptr<const Signposter::Collector> collector()
{
    // The caller gets its own reference, so the collector runs outside the mutex and outlives a
    // replacement during the call.
    std::lock_guard guard(collectorMutex);
    return installedCollector;
}

} // namespace

Signposter::Signposter(std::string subsystem, std::string category) : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

SignpostIntervalState Signposter::beginInterval(std::string_view name) const
{
    SignpostIntervalState interval;
    interval.id_ = nextID.fetch_add(1, std::memory_order_relaxed);
    // The flag spares the lock while tracing is off; the pointer is still tested because the
    // collector may be removed in between.
    if (const auto emit = isTracing() ? collector() : nullptr) {
        (*emit)(SignpostEvent{SignpostEvent::Kind::begin, subsystem_, category_, std::string(name), interval.id_, {}});
    }
    return interval;
}

void Signposter::endInterval(std::string_view name, const SignpostIntervalState& interval) const
{
    // Copies of a state share this flag, so ending any copy marks them all.
    const bool endedBefore = interval.ended_->exchange(true);
    if (const auto emit = isTracing() ? collector() : nullptr) {
        (*emit)(SignpostEvent{SignpostEvent::Kind::end, subsystem_, category_, std::string(name), interval.id_,
                              endedBefore ? "[Error] Interval already ended" : ""});
    }
}

void Signposter::setCollector(Collector collector)
{
    std::lock_guard guard(collectorMutex);
    installedCollector = collector ? std::make_shared<const Collector>(std::move(collector)) : nullptr;
    tracing.store(installedCollector != nullptr, std::memory_order_release);
}

bool Signposter::isTracing() noexcept { return tracing.load(std::memory_order_acquire); }

} // namespace kestrow
