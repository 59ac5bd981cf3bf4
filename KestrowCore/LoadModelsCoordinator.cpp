#include "KestrowCore/LoadModelsCoordinator.hpp"

#include <exception>

namespace kestrow {

void LoadModelsCoordinator::run(const std::function<void()>& operation)
{
    std::unique_lock lock(mutex_);
    if (inflightLoad_.valid()) {
        ++joinedCallers_;
        const std::shared_future<void> shared = inflightLoad_;
        lock.unlock();
        shared.get();
        return;
    }
    std::promise<void> outcome;
    const std::shared_future<void> shared = outcome.get_future().share();
    inflightLoad_ = shared;
    lock.unlock();

    std::exception_ptr failure;
    try {
        operation();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters wake, so that a caller who comes after the
    // outcome is known starts a new run rather than joining the ended one.
    lock.lock();
    inflightLoad_ = {};
    lock.unlock();
    if (failure) outcome.set_exception(failure);
    else outcome.set_value();
    shared.get();
}

int LoadModelsCoordinator::joinedCallers() const
{
    std::lock_guard lock(mutex_);
    return joinedCallers_;
}

} // namespace kestrow
