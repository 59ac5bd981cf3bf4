#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

#include <utility>

namespace velmora::app {

UnwaitedWork::~UnwaitedWork()
{
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // Each jthread joins as it goes.
}

void UnwaitedWork::adopt(std::jthread thread)
{
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
}

} // namespace velmora::app
