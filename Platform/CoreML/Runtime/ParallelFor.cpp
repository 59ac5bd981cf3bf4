#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::coreml::runtime {

namespace {

thread_local bool insideBody = false;

// One parallelFor call: pieces are claimed through an atomic counter by whoever runs.
struct Job {
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    std::int64_t count = 0;
    std::int64_t piece = 1;
    std::int64_t pieces = 0;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    // Runs pieces until none is left.
    void work()
    {
        insideBody = true;
        for (std::int64_t p = next.fetch_add(1); p < pieces; p = next.fetch_add(1)) {
            const std::int64_t begin = p * piece;
            (*body)(begin, std::min(count, begin + piece));
            if (done.fetch_add(1) + 1 == pieces) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
        insideBody = false;
    }
};

class Workers {
public:
    Workers()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned k = 1; k < n; ++k) threads_.emplace_back([this](std::stop_token stop) { loop(stop); });
    }
    ~Workers()
    {
        for (auto& t : threads_) t.request_stop();
        {
            std::lock_guard lock(mutex_);
        }
        wake_.notify_all();
    }

    [[nodiscard]] std::size_t size() const noexcept { return threads_.size() + 1; }

    void post(const std::shared_ptr<Job>& job, std::size_t helpers)
    {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t k = 0; k < helpers; ++k) queue_.push_back(job);
        }
        wake_.notify_all();
    }

private:
    void loop(std::stop_token stop)
    {
        while (true) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (stop.stop_requested()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::jthread> threads_;
};

Workers& workers()
{
    static Workers pool;
    return pool;
}

} // namespace

void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body)
{
    if (count <= 0) return;
    grain = std::max<std::int64_t>(grain, 1);
    Workers& pool = workers();
    const auto threads = static_cast<std::int64_t>(pool.size());
    if (insideBody || count <= grain || threads == 1) {
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->pieces = std::min<std::int64_t>(threads * 4, (count + grain - 1) / grain);
    job->piece = (count + job->pieces - 1) / job->pieces;
    job->pieces = (count + job->piece - 1) / job->piece;
    pool.post(job, static_cast<std::size_t>(std::min<std::int64_t>(threads - 1, job->pieces - 1)));
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == job->pieces; });
}

} // namespace platform::coreml::runtime
