#include "Platform/CoreML/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <system_error>

namespace platform::coreml::runtime {

namespace {

thread_local bool insideBodyFlag = false;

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

// A store followed by a look at a flag the other side stores before looking at ours (so that a
// caller going to sleep is not missed): the store is ordered before the load by a fence.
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

// A worker's state word: a loop's number (times four) and a phase in the low two bits. The
// caller opens a loop for a worker; the worker takes it (running, then done) or the caller
// closes it unanswered (done) when it has claimed every piece itself.
enum Phase : std::uint64_t { kDone = 0, kOpen = 1, kRunning = 2 };
constexpr std::uint64_t phaseOf(std::uint64_t state) { return state & 3u; }

constexpr int kPieceBits = 16;

} // namespace

struct alignas(64) WorkerPool::Seat {
    std::atomic<std::uint64_t> state{kDone};
    // The participant's share of the loop's pieces: the loop's number in the high bits and the
    // next piece in the low 16, so that the first claim of a loop starts the share afresh and
    // nobody has to reset it beforehand.
    alignas(64) std::atomic<std::uint64_t> claims{0};
    // Set while the worker sleeps, on its bell: a four-byte word, which the system waits on
    // directly (a wait on a wider one shares a wake-up word with other waits, and waking one
    // thread then wakes them all).
    std::atomic<bool> sleeping{false};
    std::atomic<std::uint32_t> bell{0};
};

WorkerPool::WorkerPool()
{
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMaxThreads));
    seats_ = std::make_unique<Seat[]>(n);
    for (unsigned k = 1; k < n; ++k) {
        // Fewer workers when the system refuses more threads.
        try {
            threads_.emplace_back([this, k] { serve(static_cast<int>(k)); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    stop_.store(true);
    for (std::size_t k = 1; k <= threads_.size(); ++k) {
        seats_[k].bell.fetch_add(1);
        seats_[k].bell.notify_all();
    }
    for (auto& t : threads_) t.join();
}

bool WorkerPool::run(const Body& body, std::int64_t count, std::int64_t piece, std::int64_t pieces, int helpers)
{
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    struct Release {
        std::atomic_flag& flag;
        ~Release() { flag.clear(std::memory_order_release); }
    } release{busy_};
    const int participants = helpers + 1;
    error_ = nullptr;
    number_ += 1;
    loop_.body = &body;
    loop_.count = count;
    loop_.piece = piece;
    loop_.pieces = pieces;
    loop_.participants = participants;
    loop_.number = number_;
    const std::uint64_t open = (number_ << 2) | kOpen;
    // Release stores, so that the lines move to the workers at once, not one after another
    // (a locked store or a fence waits for each). A worker going to sleep stores its flag,
    // then looks at its state; without a fence here it can fall asleep unseen just as this
    // loop opens. That costs only its help with this loop: the caller closes a loop a worker
    // has not taken and claims its share, and the next loop wakes it.
    for (int k = 1; k < participants; ++k) seats_[k].state.store(open, kPublish);
    std::uint64_t sleepers = 0;
    for (int k = 1; k < participants; ++k) {
        if (seats_[k].sleeping.load(kCheck)) sleepers |= std::uint64_t{1} << k;
    }
    wakeSleepers(sleepers);
    work(0, loop_);
    // Every piece has been claimed: close the loop to workers that did not take it and wait
    // for those that did.
    const std::uint64_t running = (number_ << 2) | kRunning;
    std::uint64_t states[kMaxThreads];
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int k = 1; k < participants; ++k) states[k] = seats_[k].state.load(std::memory_order_acquire);
        int busy = 0;
        for (int k = 1; k < participants; ++k) {
            if (states[k] == open && !seats_[k].state.compare_exchange_strong(states[k], (number_ << 2) | kDone)) states[k] = running;
            if (states[k] == running) busy = k;
        }
        if (busy == 0) break;
        if (std::chrono::steady_clock::now() < until) {
            pause();
            continue;
        }
        callerWaiting_.store(true);
        seats_[busy].state.wait(running);
        callerWaiting_.store(false);
    }
    if (error_) std::rethrow_exception(error_);
    return true;
}

void WorkerPool::wake(int threads) noexcept
{
    if (busy_.test_and_set(std::memory_order_acquire)) return;
    std::uint64_t sleepers = 0;
    for (std::size_t k = 1; k < std::min(size(), static_cast<std::size_t>(threads)); ++k) {
        if (seats_[k].sleeping.load(std::memory_order_relaxed)) sleepers |= std::uint64_t{1} << k;
    }
    wakeSleepers(sleepers);
    busy_.clear(std::memory_order_release);
}

bool WorkerPool::insideBody() noexcept { return insideBodyFlag; }

void WorkerPool::runHere(const Body& body, std::int64_t count)
{
    insideBodyFlag = true;
    struct Leave {
        ~Leave() { insideBodyFlag = false; }
    } leave;
    body(0, count);
}

// Waking a sleeping thread costs its waker 20 to 30 us on a virtual machine (the woken vCPU is
// halted), seven of them most of a decoder step's first loop. So the caller wakes one sleeping
// worker (a bit per seat), and each woken worker wakes the next before it works: the wakes
// spread out as a tree.
void WorkerPool::wakeSleepers(std::uint64_t seats) noexcept
{
    if (seats == 0) return;
    toWake_.fetch_or(seats & (seats - 1), std::memory_order_relaxed);
    ring(std::countr_zero(seats));
}

void WorkerPool::ring(int k) noexcept
{
    seats_[k].bell.fetch_add(1, std::memory_order_release);
    seats_[k].bell.notify_one();
}

void WorkerPool::passWakes() noexcept
{
    std::uint64_t left = toWake_.load(std::memory_order_relaxed);
    while (left != 0) {
        const std::uint64_t next = left & (~left + 1);
        if (!toWake_.compare_exchange_weak(left, left & ~next, std::memory_order_relaxed)) continue;
        ring(std::countr_zero(next));
        left = toWake_.load(std::memory_order_relaxed);
    }
}

std::int64_t WorkerPool::claimed(std::uint64_t word, int k, const Loop& loop) noexcept
{
    return word >> kPieceBits == loop.number ? static_cast<std::int64_t>(word & ((1u << kPieceBits) - 1)) : shareBegin(k, loop);
}

void WorkerPool::runShare(int k, const Loop& loop)
{
    std::atomic<std::uint64_t>& claims = seats_[k].claims;
    const std::int64_t end = shareEnd(k, loop);
    std::uint64_t word = claims.load(std::memory_order_relaxed);
    for (;;) {
        const std::int64_t p = claimed(word, k, loop);
        if (p >= end) return;
        if (!claims.compare_exchange_weak(word, (loop.number << kPieceBits) | static_cast<std::uint64_t>(p + 1))) continue;
        const std::int64_t begin = p * loop.piece;
        // A failing piece (memory running out) does not stop the others: the caller returns
        // only when no thread runs its body any more, and rethrows.
        try {
            (*loop.body)(begin, std::min(loop.count, begin + loop.piece));
        } catch (...) {
            const std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
        word = claims.load(std::memory_order_relaxed);
    }
}

// The participant's own share, then what is left of the others' (a worker that is late or was
// put off its core by other work on the machine): looked at for all shares at once, as one
// after the other each look would wait for its own line.
void WorkerPool::work(int self, const Loop& loop)
{
    insideBodyFlag = true;
    runShare(self, loop);
    std::int64_t left[kMaxThreads];
    for (int k = 0; k < loop.participants; ++k)
        left[k] = shareEnd(k, loop) - claimed(seats_[k].claims.load(std::memory_order_relaxed), k, loop);
    for (int j = 1; j < loop.participants; ++j) {
        const int k = (self + j) % loop.participants;
        if (left[k] > 0) runShare(k, loop);
    }
    insideBodyFlag = false;
}

void WorkerPool::serve(int self)
{
    Seat& seat = seats_[static_cast<std::size_t>(self)];
    while (!stop_.load(std::memory_order_relaxed)) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        std::uint64_t state = seat.state.load(std::memory_order_relaxed);
        while (phaseOf(state) != kOpen && std::chrono::steady_clock::now() < until) {
            for (int k = 0; k < 4; ++k) pause();
            state = seat.state.load(std::memory_order_relaxed);
        }
        if (phaseOf(state) != kOpen) {
            const std::uint32_t bell = seat.bell.load();
            seat.sleeping.store(true);
            state = seat.state.load();
            if (phaseOf(state) != kOpen && !stop_.load()) seat.bell.wait(bell);
            seat.sleeping.store(false);
            passWakes();
            continue;
        }
        if (!seat.state.compare_exchange_strong(state, (state & ~std::uint64_t{3}) | kRunning)) continue;
        const Loop loop = loop_;
        work(self, loop);
        seat.state.store((state & ~std::uint64_t{3}) | kDone, kPublish);
        storeLoadBarrier();
        if (callerWaiting_.load(kCheck)) seat.state.notify_all();
    }
}

} // namespace platform::coreml::runtime
