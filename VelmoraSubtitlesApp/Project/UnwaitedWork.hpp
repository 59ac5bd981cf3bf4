#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace velmora::app {

// Worker threads whose work nobody waits for any more (a project's read
// still running when the model goes): their owner hands them over instead
// of joining them, and this joins them when it goes. The composition root
// keeps it to the end of main, after the windows and the single-instance
// socket, so that quitting does not wait for such work, while the libraries
// it runs in (libxml2, which tears its parser down at exit) outlive it.
class UnwaitedWork {
public:
    UnwaitedWork() = default;
    // Joins every thread handed over: each has been asked to stop.
    ~UnwaitedWork();
    UnwaitedWork(const UnwaitedWork&) = delete;
    UnwaitedWork& operator=(const UnwaitedWork&) = delete;

    // Any thread.
    void adopt(std::jthread thread);

private:
    std::mutex mutex_; // threads_
    std::vector<std::jthread> threads_;
};

} // namespace velmora::app
