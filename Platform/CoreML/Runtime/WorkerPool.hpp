#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::coreml::runtime {

// The runtime's worker threads, one per core beside the caller's (see parallelFor): a caller
// opens a loop of pieces, the workers it asked for claim pieces of it, and the caller returns
// when all are done. Workers watch for loops for a while before they sleep.
class WorkerPool {
public:
    using Body = std::function<void(std::int64_t, std::int64_t)>;

    // The most threads a loop uses (the pool has no more workers than this).
    static constexpr int kMaxThreads = 64;

    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Workers plus the caller.
    [[nodiscard]] std::size_t size() const noexcept { return threads_.size() + 1; }

    // Runs `pieces` pieces of `piece` elements of [0, count) on the caller and up to `helpers`
    // workers, or returns false when another caller's loop holds the workers. Rethrows the
    // first exception of a piece once all pieces are done.
    bool run(const Body& body, std::int64_t count, std::int64_t piece, std::int64_t pieces, int helpers);

    // Wakes sleeping workers among the first `threads` threads to watch for loops: a worker
    // woken by a loop's opening comes too late for it (a vCPU wakes in tens of microseconds).
    void wake(int threads) noexcept;

    // Whether the calling thread runs a loop's body (loops started there run serially).
    [[nodiscard]] static bool insideBody() noexcept;
    // body(0, count) on the calling thread, as a loop's body.
    static void runHere(const Body& body, std::int64_t count);

private:
    // Moving a cache line between cores costs about 250 ns on the machines measured, and a loop
    // of a decoder step lasts 10 to 20 us, so a loop moves as few lines as it can: the caller
    // writes one line with the loop and one state word per worker; a worker reads its state and
    // the loop, claims pieces of its own share (a line it wrote last) and reports done on its
    // state. Shares of late workers are claimed by whoever has finished their own.
    struct alignas(64) Loop {
        const Body* body = nullptr;
        std::int64_t count = 0;
        std::int64_t piece = 1;
        std::int64_t pieces = 0;
        int participants = 1;
        std::uint64_t number = 0;
    };
    struct Seat;

    static std::int64_t shareBegin(int k, const Loop& loop) noexcept { return loop.pieces * k / loop.participants; }
    static std::int64_t shareEnd(int k, const Loop& loop) noexcept { return loop.pieces * (k + 1) / loop.participants; }
    // The next unclaimed piece of share k as its claim word tells.
    static std::int64_t claimed(std::uint64_t word, int k, const Loop& loop) noexcept;

    void wakeSleepers(std::uint64_t seats) noexcept;
    void ring(int k) noexcept;
    void passWakes() noexcept;
    // Claims and runs the pieces left in share k.
    void runShare(int k, const Loop& loop);
    void work(int self, const Loop& loop);
    void serve(int self);

    std::unique_ptr<Seat[]> seats_;
    std::vector<std::thread> threads_;
    // Lines apart: the loop, what only the caller changes, and two flags the workers read.
    Loop loop_;
    alignas(64) std::atomic_flag busy_;
    std::uint64_t number_ = 0;
    std::exception_ptr error_;
    std::mutex errorMutex_;
    alignas(64) std::atomic<bool> stop_{false};
    alignas(64) std::atomic<bool> callerWaiting_{false};
    alignas(64) std::atomic<std::uint64_t> toWake_{0};
};

} // namespace platform::coreml::runtime
