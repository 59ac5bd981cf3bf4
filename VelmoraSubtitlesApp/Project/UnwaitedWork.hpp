#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::app {

// Worker threads whose work nobody waits for any more (a project's read
// still running when the model goes): their owner hands them over instead
// of joining them. main keeps this past the application, after the windows
// and the single-instance socket: what has ended by then is joined when this
// goes; what still runs ends with the process (exitIfBusy), so that quitting
// waits for no such work, while the libraries it runs in (libxml2, which
// tears its parser down at exit) are never torn down under it.
class UnwaitedWork {
public:
    UnwaitedWork() = default;
    // Joins every thread handed over: each has been asked to stop.
    ~UnwaitedWork();
    UnwaitedWork(const UnwaitedWork&) = delete;
    UnwaitedWork& operator=(const UnwaitedWork&) = delete;

    // Any thread. `finished` turns true once the thread's work has returned.
    void adopt(std::jthread thread, std::shared_ptr<const std::atomic<bool>> finished);

    // While a thread handed over is still at work, ends the process with
    // `status` at once: its standard streams flushed, no static object
    // destroyed (std::quick_exit). Otherwise returns. Called at the end of
    // main, once everything of the user's is written: a read of a hostile
    // document can keep a parser busy for minutes after the quit.
    void exitIfBusy(int status);

private:
    struct Adopted {
        std::jthread thread;
        std::shared_ptr<const std::atomic<bool>> finished;
    };

    std::mutex mutex_; // threads_
    std::vector<Adopted> threads_;
};

} // namespace velmora::app
