/*
 * Keeps the stop flags in one map, with a mutex held for the whole of each operation, and asks the
 * system how many processors are online.
 */
#include "KestrowCore/ConcurrencyUtilities.hpp"

#include <unistd.h>

namespace kestrow {

void EarlyStopActor::set(bool value, const platform::UUID& id)
{
    std::lock_guard guard(mutex_);
    shouldStop_[id] = value;
}

bool EarlyStopActor::get(const platform::UUID& id) const
{
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(id);
    // Looking up with find stores nothing for an unknown identifier, so reading a flag never
    // changes count().
    return found != shouldStop_.end() && found->second;
}

std::optional<bool> EarlyStopActor::remove(const platform::UUID& id)
{
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(id);
    if (found == shouldStop_.end()) {
        return std::nullopt;
    }
    const bool value = found->second;
    shouldStop_.erase(found);
    return value;
}

std::size_t EarlyStopActor::count() const
{
    std::lock_guard guard(mutex_);
    return shouldStop_.size();
}

namespace ConcurrencyUtilities {

int activeProcessorCount()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so the result is at least 1.
    return count > 0 ? static_cast<int>(count) : 1;
}

} // namespace ConcurrencyUtilities

} // namespace kestrow
