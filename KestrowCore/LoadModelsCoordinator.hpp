#pragma once

#include <functional>
#include <future>
#include <mutex>

namespace kestrow {

// Lets concurrent callers share one run of an operation: a caller that comes
// while a run is under way waits for it and gets its outcome (the same
// exception for every waiter); its own operation is dropped. The next call
// after a run has ended starts a new one.
class LoadModelsCoordinator {
public:
    LoadModelsCoordinator() = default;
    LoadModelsCoordinator(const LoadModelsCoordinator&) = delete;
    LoadModelsCoordinator& operator=(const LoadModelsCoordinator&) = delete;

    // The operation runs on the thread of the caller that starts the run.
    void run(const std::function<void()>& operation);

    // Callers so far that joined a run instead of starting one.
    [[nodiscard]] int joinedCallers() const;

private:
    mutable std::mutex mutex_;
    // Valid while a run is under way.
    std::shared_future<void> inflightLoad_;
    int joinedCallers_ = 0;
};

} // namespace kestrow
