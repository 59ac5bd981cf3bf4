#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::coreml::runtime {

namespace {

thread_local bool insideBody = false;
std::atomic<unsigned> releases{0};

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
            queued_.fetch_add(static_cast<int>(helpers));
        }
        wake_.notify_all();
    }

private:
    // A prediction runs hundreds of short loops one after another (a decoder step: about 500
    // operations of tens of microseconds each); waking a sleeping thread for each costs as much
    // as the loop. Workers therefore watch for new work a little while before they sleep.
    void spin(const std::stop_token& stop) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        const unsigned released = releases.load(std::memory_order_relaxed);
        while (queued_.load(std::memory_order_relaxed) == 0 && !stop.stop_requested() && releases.load(std::memory_order_relaxed) == released) {
            for (int k = 0; k < 64; ++k) {
#if defined(__x86_64__)
                __builtin_ia32_pause();
#endif
            }
            if (std::chrono::steady_clock::now() >= until) return;
        }
    }

    void loop(std::stop_token stop)
    {
        while (true) {
            spin(stop);
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (stop.stop_requested()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                queued_.fetch_sub(1);
            }
            job->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::atomic<int> queued_{0};
    static constexpr int kSpinMicroseconds = 200;
    std::vector<std::jthread> threads_;
};

Workers& workers()
{
    static Workers pool;
    return pool;
}

int allCores() noexcept { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::atomic<int>& limit()
{
    static std::atomic<int> value = [] {
        int n = allCores();
        if (const char* text = std::getenv("VELMORA_THREADS"); text != nullptr) {
            char* end = nullptr;
            const long requested = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && requested > 0) n = static_cast<int>(std::min<long>(requested, allCores()));
        }
        openblas_set_num_threads(n);
        return n;
    }();
    return value;
}

} // namespace

int threadLimit() { return limit().load(); }

void releaseCores() noexcept { releases.fetch_add(1, std::memory_order_relaxed); }

void setThreadLimit(int n)
{
    const int value = n <= 0 ? allCores() : std::min(n, allCores());
    limit().store(value);
    openblas_set_num_threads(value);
}

void parallelFor(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body)
{
    if (count <= 0) return;
    grain = std::max<std::int64_t>(grain, 1);
    Workers& pool = workers();
    const auto threads = std::min(static_cast<std::int64_t>(pool.size()), static_cast<std::int64_t>(threadLimit()));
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
