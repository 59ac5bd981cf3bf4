#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::coreml::runtime {

namespace {

thread_local bool insideBody = false;
std::atomic<unsigned> releases{0};

// How long idle threads watch for the next loop before they sleep. A prediction runs hundreds
// of short loops one after another (a decoder step: about 500 operations of tens of
// microseconds each); waking a sleeping thread costs as much as such a loop.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void pause() noexcept
{
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// One parallelFor call: pieces are claimed through an atomic counter by whoever runs.
struct Job {
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    std::int64_t count = 0;
    std::int64_t piece = 1;
    std::int64_t pieces = 0;
    // Worker threads that may join besides the caller.
    int helpers = 0;
    std::atomic<int> joined{0};
    // The claim and completion counters sit on cache lines of their own: every thread touches
    // them, and a line moving between cores costs about as much as a small piece.
    alignas(64) std::atomic<std::int64_t> next{0};
    alignas(64) std::atomic<std::int64_t> done{0};
    // Set while the caller sleeps waiting for the last piece.
    std::atomic<bool> sleeping{false};
    // The first exception a piece threw.
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable finished;

    // Runs pieces until none is left.
    void work()
    {
        insideBody = true;
        std::int64_t mine = 0;
        for (std::int64_t p = next.fetch_add(1); p < pieces; p = next.fetch_add(1)) {
            const std::int64_t begin = p * piece;
            // A failing piece (memory running out) still counts as done, so that the caller
            // never returns while other threads run its body; the caller rethrows it.
            try {
                (*body)(begin, std::min(count, begin + piece));
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
            }
            ++mine;
        }
        insideBody = false;
        // Reported all at once: one change of the shared line per thread, not per piece.
        if (mine > 0 && done.fetch_add(mine) + mine == pieces && sleeping.load()) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    }

    // Waits for pieces other threads are still running: a short watch, then sleep.
    void wait()
    {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (done.load() != pieces) {
            for (int k = 0; k < 16; ++k) pause();
            if (std::chrono::steady_clock::now() >= until) {
                std::unique_lock lock(mutex);
                sleeping.store(true);
                finished.wait(lock, [&] { return done.load() == pieces; });
                return;
            }
        }
    }
};

// Worker threads. A new loop is announced by a generation counter that idle workers watch, so
// handing out a loop takes no lock and, while they watch, no system call.
class Workers {
public:
    Workers()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        mailboxes_ = std::make_unique<Mailbox[]>(n);
        for (unsigned k = 1; k < n; ++k) threads_.emplace_back([this, k](std::stop_token stop) { loop(stop, mailboxes_[k]); });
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

    void post(const std::shared_ptr<Job>& job)
    {
        // One mailbox per worker: workers do not contend for one lock when a loop starts.
        for (std::size_t k = 1; k <= threads_.size(); ++k) {
            const SpinGuard guard(mailboxes_[k].lock);
            mailboxes_[k].job = job;
        }
        generation_.fetch_add(1);
        if (sleepers_.load() > 0) {
            std::lock_guard lock(mutex_);
            wake_.notify_all();
        }
    }

private:
    struct alignas(64) Mailbox {
        std::atomic_flag lock;
        std::shared_ptr<Job> job;
    };

    void loop(const std::stop_token& stop, Mailbox& mailbox)
    {
        std::uint64_t seen = generation_.load();
        while (!stop.stop_requested()) {
            const auto until = std::chrono::steady_clock::now() + kSpin;
            const unsigned released = releases.load(std::memory_order_relaxed);
            while (generation_.load(std::memory_order_relaxed) == seen && !stop.stop_requested() &&
                   releases.load(std::memory_order_relaxed) == released && std::chrono::steady_clock::now() < until) {
                for (int k = 0; k < 64; ++k) pause();
            }
            if (generation_.load() == seen) {
                std::unique_lock lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, [&] { return stop.stop_requested() || generation_.load() != seen; });
                sleepers_.fetch_sub(1);
                if (stop.stop_requested()) return;
            }
            seen = generation_.load();
            std::shared_ptr<Job> job;
            {
                const SpinGuard guard(mailbox.lock);
                job = mailbox.job;
            }
            if (job && job->next.load(std::memory_order_relaxed) < job->pieces && job->joined.fetch_add(1) < job->helpers) job->work();
        }
    }

    // Held only to copy or replace a mailbox's job (a reference count change).
    class SpinGuard {
    public:
        explicit SpinGuard(std::atomic_flag& flag) noexcept : flag_(flag)
        {
            while (flag_.test_and_set(std::memory_order_acquire)) pause();
        }
        ~SpinGuard() { flag_.clear(std::memory_order_release); }
        SpinGuard(const SpinGuard&) = delete;
        SpinGuard& operator=(const SpinGuard&) = delete;

    private:
        std::atomic_flag& flag_;
    };

    std::unique_ptr<Mailbox[]> mailboxes_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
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
    job->helpers = static_cast<int>(std::min<std::int64_t>(threads - 1, job->pieces - 1));
    pool.post(job);
    job->work();
    job->wait();
    if (job->error) std::rethrow_exception(job->error);
}

} // namespace platform::coreml::runtime
