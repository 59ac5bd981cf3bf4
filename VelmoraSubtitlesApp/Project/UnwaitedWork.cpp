#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velmora::app {

UnwaitedWork::~UnwaitedWork()
{
    std::vector<Adopted> threads;
    {
        const std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // Each jthread joins as it goes.
}

void UnwaitedWork::adopt(std::jthread thread, std::shared_ptr<const std::atomic<bool>> finished)
{
    const std::lock_guard lock(mutex_);
    threads_.push_back({std::move(thread), std::move(finished)});
}

void UnwaitedWork::exitIfBusy(int status)
{
    {
        const std::lock_guard lock(mutex_);
        if (std::all_of(threads_.begin(), threads_.end(), [](const Adopted& adopted) { return adopted.finished->load(); })) {
            return;
        }
    }
    // The standard streams write through stdio's buffers (synced with stdio).
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace velmora::app
