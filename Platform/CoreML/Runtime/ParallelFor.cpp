#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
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

// A store followed by a look at a flag the other side stores before looking at ours (so that
// neither goes to sleep unseen): the stores are ordered before the loads by one fence.
// ThreadSanitizer does not model fences; its builds order them with sequentially consistent
// stores and loads instead.
#if defined(__SANITIZE_THREAD__)
constexpr auto kPublish = std::memory_order_seq_cst;
constexpr auto kCheck = std::memory_order_seq_cst;
inline void storeLoadBarrier() noexcept {}
#else
constexpr auto kPublish = std::memory_order_release;
constexpr auto kCheck = std::memory_order_relaxed;
inline void storeLoadBarrier() noexcept { std::atomic_thread_fence(std::memory_order_seq_cst); }
#endif

// A participant's state word: a loop's number in the high bits, its phase in the low two.
// The caller opens a loop for a worker; the worker takes it (running, then done) or the caller
// closes it unanswered (done) when it has run every piece itself. Each word is written by the
// caller once per loop and otherwise only by its worker: starting a loop moves one cache line
// per worker, with no line that all threads fight over.
enum Phase : std::uint32_t { kDone = 0, kOpen = 1, kRunning = 2 };
constexpr std::uint32_t phaseOf(std::uint32_t state) { return state & 3u; }

// A participant's share of the pieces, claimed piece by piece by its owner and, once others
// have finished theirs, by them.
struct alignas(64) Share {
    std::atomic<std::int64_t> next{0};
    std::int64_t end = 0;
};

struct alignas(64) Seat {
    std::atomic<std::uint32_t> state{kDone};
    std::atomic<bool> sleeping{false};
};

class Workers {
public:
    Workers()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        shares_ = std::make_unique<Share[]>(n);
        seats_ = std::make_unique<Seat[]>(n);
        for (unsigned k = 1; k < n; ++k) threads_.emplace_back([this, k] { loop(static_cast<int>(k)); });
    }
    ~Workers()
    {
        stop_.store(true);
        for (std::size_t k = 1; k <= threads_.size(); ++k) {
            seats_[k].state.fetch_add(4u);
            seats_[k].state.notify_all();
        }
        for (auto& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return threads_.size() + 1; }

    // Runs the loop on the caller and up to `helpers` workers, or returns false when another
    // caller's loop holds the workers.
    bool run(const std::function<void(std::int64_t, std::int64_t)>& body, std::int64_t count, std::int64_t piece, std::int64_t pieces,
             int helpers)
    {
        if (busy_.test_and_set(std::memory_order_acquire)) return false;
        struct Release {
            std::atomic_flag& flag;
            ~Release() { flag.clear(std::memory_order_release); }
        } release{busy_};
        body_ = &body;
        count_ = count;
        piece_ = piece;
        participants_ = helpers + 1;
        error_ = nullptr;
        for (int k = 0; k < participants_; ++k) {
            shares_[k].next.store(pieces * k / participants_, std::memory_order_relaxed);
            shares_[k].end = pieces * (k + 1) / participants_;
        }
        generation_ += 4u;
        const std::uint32_t open = generation_ | kOpen;
        // Release stores, so that the lines move to the workers at once, not one after another
        // (a locked store waits for each); a worker going to sleep stores its flag, then looks
        // at its state.
        for (int k = 1; k < participants_; ++k) seats_[k].state.store(open, kPublish);
        storeLoadBarrier();
        for (int k = 1; k < participants_; ++k) {
            if (seats_[k].sleeping.load(kCheck)) seats_[k].state.notify_one();
        }
        work(0);
        // Every piece has been claimed; wait for the workers that took some.
        const std::uint32_t running = generation_ | kRunning;
        for (int k = 1; k < participants_; ++k) {
            std::uint32_t expected = open;
            // Looked at before the exchange: a locked exchange would pull the line over even when
            // the worker has taken the loop.
            if (seats_[k].state.load() == open && seats_[k].state.compare_exchange_strong(expected, generation_ | kDone)) continue;
            const auto until = std::chrono::steady_clock::now() + kSpin;
            while (seats_[k].state.load() == running && std::chrono::steady_clock::now() < until) {
                for (int p = 0; p < 16; ++p) pause();
            }
            if (seats_[k].state.load() == running) {
                callerWaiting_.store(true);
                seats_[k].state.wait(running);
                callerWaiting_.store(false);
            }
        }
        if (error_) std::rethrow_exception(error_);
        return true;
    }

private:
    // Runs the participant's own share, then what is left of the others'.
    void work(int self)
    {
        insideBody = true;
        for (int j = 0; j < participants_; ++j) {
            Share& share = shares_[(self + j) % participants_];
            // A look before claiming: a finished share's line stays shared instead of moving.
            if (j > 0 && share.next.load(std::memory_order_relaxed) >= share.end) continue;
            for (std::int64_t p = share.next.fetch_add(1); p < share.end; p = share.next.fetch_add(1)) {
                const std::int64_t begin = p * piece_;
                // A failing piece (memory running out) does not stop the others: the caller
                // returns only when no thread runs its body any more, and rethrows.
                try {
                    (*body_)(begin, std::min(count_, begin + piece_));
                } catch (...) {
                    const std::lock_guard lock(errorMutex_);
                    if (!error_) error_ = std::current_exception();
                }
            }
        }
        insideBody = false;
    }

    void loop(int self)
    {
        Seat& seat = seats_[static_cast<std::size_t>(self)];
        while (!stop_.load(std::memory_order_relaxed)) {
            const auto until = std::chrono::steady_clock::now() + kSpin;
            const unsigned released = releases.load(std::memory_order_relaxed);
            std::uint32_t state = seat.state.load(std::memory_order_relaxed);
            while (phaseOf(state) != kOpen && !stop_.load(std::memory_order_relaxed) && releases.load(std::memory_order_relaxed) == released &&
                   std::chrono::steady_clock::now() < until) {
                for (int k = 0; k < 64; ++k) pause();
                state = seat.state.load(std::memory_order_relaxed);
            }
            if (phaseOf(state) != kOpen) {
                seat.sleeping.store(true);
                state = seat.state.load();
                if (phaseOf(state) != kOpen && !stop_.load()) seat.state.wait(state);
                seat.sleeping.store(false);
                continue;
            }
            if (!seat.state.compare_exchange_strong(state, (state & ~3u) | kRunning)) continue;
            work(self);
            seat.state.store((state & ~3u) | kDone, kPublish);
            storeLoadBarrier();
            if (callerWaiting_.load(kCheck)) seat.state.notify_all();
        }
    }

    std::unique_ptr<Share[]> shares_;
    std::unique_ptr<Seat[]> seats_;
    std::atomic_flag busy_;
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<bool> callerWaiting_{false};
    // The current loop, written by its caller before the loop is opened to the workers.
    const std::function<void(std::int64_t, std::int64_t)>* body_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t piece_ = 1;
    int participants_ = 1;
    std::uint32_t generation_ = 0;
    std::exception_ptr error_;
    std::mutex errorMutex_;
    std::vector<std::thread> threads_;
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
    std::int64_t pieces = std::min<std::int64_t>(threads * 4, (count + grain - 1) / grain);
    const std::int64_t piece = (count + pieces - 1) / pieces;
    pieces = (count + piece - 1) / piece;
    const int helpers = static_cast<int>(std::min<std::int64_t>(threads - 1, pieces - 1));
    // Another caller's loop holds the workers (concurrent predictions): this one runs here.
    if (!pool.run(body, count, piece, pieces, helpers)) {
        insideBody = true;
        struct Leave {
            ~Leave() { insideBody = false; }
        } leave;
        body(0, count);
    }
}

} // namespace platform::coreml::runtime
