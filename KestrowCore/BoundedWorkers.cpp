/*
 * Shares out the indexes through one atomic counter that the calling thread and its helpers draw
 * from, so each index is taken by exactly one of them. Helpers only speed things up: the caller
 * runs the same loop and can finish the whole range alone.
 */
#include "KestrowCore/BoundedWorkers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrow::BoundedWorkers {

void forEachIndex(std::size_t count, std::size_t workers, const std::function<void(std::size_t index)>& body)
{
    if (count == 0) {
        return;
    }
    const std::size_t threads = std::min(count, workers == 0 ? count : workers);
    std::atomic<std::size_t> next{0};
    std::mutex errorMutex;
    std::exception_ptr firstError;
    const auto work = [&]() noexcept {
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            try {
                body(index);
            } catch (...) {
                std::lock_guard guard(errorMutex);
                if (!firstError) {
                    firstError = std::current_exception();
                }
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // threads is at least 1 here, since a zero count has already returned, so the subtraction
        // cannot wrap.
        helpers.reserve(threads - 1);
        for (std::size_t k = 1; k < threads; ++k) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // fewer workers take the same indexes
            }
        }
        // The helpers join when the vector leaves this block, so firstError is read below without
        // the mutex.
        work();
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

} // namespace kestrow::BoundedWorkers
