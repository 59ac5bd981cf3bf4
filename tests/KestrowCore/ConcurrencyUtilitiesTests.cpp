/*
 * Exercises the locks, the lock-guarded value with its JSON form, and the per-identifier stop
 * flags, first on one thread and then under contention. The concurrent tests share
 * runConcurrently, which releases its threads together and joins them, so results can be read
 * afterwards without further locking. Several of them change plain variables under the lock, so
 * that a lock that fails to exclude shows up as a wrong total.
 */
#include "KestrowCore/ConcurrencyUtilities.hpp"
#include "KestrowCore/PropertyLockCoding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

constexpr int kThreads = 8;
constexpr int kIterations = 20000;

// Calls body(t) on each of the given number of threads. The body is captured by reference, which
// is valid because the threads are joined before this returns. An exception leaving the body would
// terminate the process, so bodies record failures in shared variables instead.
template <typename Body>
void runConcurrently(int threads, Body body)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index t is captured by value because the loop goes on changing it while earlier
        // threads are already running.
        workers.emplace_back([&, t] {
            // Threads wait here until all have been created; otherwise the first could finish
            // before the last starts and there would be little contention.
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    go = true;
    for (auto& worker : workers) {
        worker.join();
    }
}

TEST(UnfairLockTest, ReturnsTheWorkResult)
{
    UnfairLock lock;
    // The result type follows the work, so one lock serves both an int and a string.
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
    EXPECT_EQ(lock.withLock([] { return std::string("text"); }), "text");
}

TEST(UnfairLockTest, ThrowingWorkLeavesTheLockUnlocked)
{
    UnfairLock lock;
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // A second use proceeds instead of deadlocking.
    EXPECT_EQ(lock.withLock([] { return 1; }), 1);
}

TEST(UnfairLockTest, SerialisesConcurrentWork)
{
    UnfairLock lock;
    // Deliberately not atomic: the read and the write are separate steps, and only the lock keeps
    // two threads from storing the same sum.
    long counter = 0;
    runConcurrently(kThreads, [&](int) {
        for (int i = 0; i < kIterations; ++i) {
            lock.withLock([&] { counter = counter + 1; });
        }
    });
    // Eight threads of 20000 steps make 160000. The factor is widened to long before the
    // multiplication.
    EXPECT_EQ(counter, long{kThreads} * kIterations);
}

TEST(PropertyLockTest, ReadsWritesAndCopies)
{
    PropertyLock<std::string> text("first");
    EXPECT_EQ(text.wrappedValue(), "first");
    text.setWrappedValue("second");
    EXPECT_EQ(text.wrappedValue(), "second");

    // A copy takes the current value and then changes on its own, although it shares the lock with
    // its source.
    PropertyLock<std::string> copy = text;
    copy.setWrappedValue("changed copy");
    EXPECT_EQ(text.wrappedValue(), "second");
    EXPECT_EQ(copy.wrappedValue(), "changed copy");

    PropertyLock<std::string> moved = std::move(copy);
    EXPECT_EQ(moved.wrappedValue(), "changed copy");
    text = moved;
    EXPECT_EQ(text.wrappedValue(), "changed copy");

    PropertyLock<std::vector<int>> empty;
    EXPECT_TRUE(empty.wrappedValue().empty());
}

// Many threads increment the same value; a read-then-write without the lock
// held across both would lose increments.
TEST(PropertyLockTest, ConcurrentChangesAreNotLost)
{
    PropertyLock<long> counter(0);
    PropertyLock<std::vector<int>> tokens;
    runConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kIterations; ++i) {
            counter.withLock([](long& value) { value += 1; });
            // True for i = 0, 100, up to 19900, so each thread adds 200 tokens and the eight
            // together 1600.
            if (i % 100 == 0) {
                tokens.withLock([t](std::vector<int>& value) { value.push_back(t); });
            }
        }
    });
    EXPECT_EQ(counter.wrappedValue(), long{kThreads} * kIterations);
    EXPECT_EQ(tokens.wrappedValue().size(), static_cast<std::size_t>(kThreads * (kIterations / 100)));
}

// Copies share the lock, so changes through two copies serialise too.
TEST(PropertyLockTest, CopiesShareTheLock)
{
    PropertyLock<long> original(0);
    PropertyLock<long> copy = original;
    // Guarded by neither wrapper's own value: the two threads lock through different copies, so
    // the total of 40000 holds only if both copies use one lock.
    long shared = 0;
    runConcurrently(2, [&](int t) {
        auto& wrapper = t == 0 ? original : copy;
        for (int i = 0; i < kIterations; ++i) {
            wrapper.withLock([&](long&) { shared = shared + 1; });
        }
    });
    EXPECT_EQ(shared, 2L * kIterations);
}

// Two members that must change together, so a half-finished write can be recognised by a mismatch
// between them.
struct Pair {
    std::string text;
    std::vector<int> numbers;
};

TEST(PropertyLockTest, ReadersSeeWholeValues)
{
    const Pair small{"a", {1}};
    const Pair large{std::string(200, 'b'), std::vector<int>(50, 2)};
    PropertyLock<Pair> pair(small);
    std::atomic<bool> mixed{false};
    // Thread 0 writes and the other three read, 5000 rounds each.
    runConcurrently(4, [&](int t) {
        for (int i = 0; i < kIterations / 4; ++i) {
            if (t == 0) {
                pair.setWrappedValue(i % 2 == 0 ? large : small);
            } else {
                const Pair seen = pair.wrappedValue();
                // A reader may see either value, since timing decides which, but not the text of
                // one with the numbers of the other.
                const bool whole = (seen.text == small.text && seen.numbers == small.numbers) ||
                                   (seen.text == large.text && seen.numbers == large.numbers);
                if (!whole) {
                    mixed = true;
                }
            }
        }
    });
    EXPECT_FALSE(mixed.load());
}

// withLock hands out the stored value itself, not a working copy, so the 5 assigned before the
// throw is not rolled back. The later doubling to 10 also shows that the lock was released.
TEST(PropertyLockTest, ChangeThatThrowsKeepsWhatItDidAndUnlocks)
{
    PropertyLock<int> value(1);
    EXPECT_THROW(value.withLock([](int& v) {
        v = 5;
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(value.wrappedValue(), 5);
    EXPECT_EQ(value.withLock([](int& v) { return v * 2; }), 10);
}

// Must stay default-constructible, because get<Record>() makes an empty record and then fills it
// through from_json.
struct Record {
    PropertyLock<std::string> text;
    PropertyLock<std::vector<int>> tokens;
    PropertyLock<double> seekTime;
};

// The JSON library finds this and from_json by argument-dependent lookup, so both have to stay in
// the namespace of Record.
void to_json(nlohmann::json& json, const Record& record)
{
    json = {{"text", record.text}, {"tokens", record.tokens}, {"seekTime", record.seekTime}};
}

void from_json(const nlohmann::json& json, Record& record)
{
    // at throws when a key is absent, so every field is required.
    json.at("text").get_to(record.text);
    json.at("tokens").get_to(record.tokens);
    json.at("seekTime").get_to(record.seekTime);
}

TEST(PropertyLockTest, CodedAsTheBareValue)
{
    Record record{PropertyLock<std::string>("hello"), PropertyLock<std::vector<int>>({1, 2, 3}),
                  PropertyLock<double>(1.5)};
    const nlohmann::json coded = record;
    const nlohmann::json bare = {{"text", "hello"}, {"tokens", {1, 2, 3}}, {"seekTime", 1.5}};
    EXPECT_EQ(coded, bare);
    // Comparing the text as well pins down the serialised form, not just equality of the values.
    EXPECT_EQ(coded.dump(), bare.dump());

    const auto decoded = bare.get<Record>();
    EXPECT_EQ(decoded.text.wrappedValue(), "hello");
    EXPECT_EQ(decoded.tokens.wrappedValue(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(decoded.seekTime.wrappedValue(), 1.5);

    // A decoding error of the wrapped type passes on.
    const nlohmann::json wrongType = {{"text", 7}, {"tokens", {1}}, {"seekTime", 0}};
    EXPECT_THROW((void)wrongType.get<Record>(), nlohmann::json::type_error);
}

TEST(EarlyStopActorTest, FlagsPerIdentifier)
{
    EarlyStopActor actor;
    const auto first = platform::UUID::random();
    const auto second = platform::UUID::random();

    // For an unknown identifier get answers false, the same as for a stored false; remove tells
    // the two apart by returning nothing.
    EXPECT_FALSE(actor.get(first));
    EXPECT_EQ(actor.remove(first), std::nullopt);

    actor.set(true, first);
    // The later set replaces the earlier one, so the stored flag is false.
    actor.set(false, first);
    actor.set(true, second);
    EXPECT_FALSE(actor.get(first));
    EXPECT_TRUE(actor.get(second));
    // get leaves the flag in place.
    EXPECT_TRUE(actor.get(second));

    EXPECT_EQ(actor.remove(first), std::optional<bool>(false));
    EXPECT_EQ(actor.remove(first), std::nullopt);
    EXPECT_FALSE(actor.get(first));
    EXPECT_EQ(actor.remove(second), std::optional<bool>(true));
}

// The decoder's pattern: each window stores false, a progress callback on
// another thread asks to stop, the loop takes the flag out at the end.
TEST(EarlyStopActorTest, ConcurrentWindowsKeepTheirOwnFlags)
{
    EarlyStopActor actor;
    std::atomic<int> wrong{0};
    runConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < 500; ++i) {
            // A fresh identifier for each round keeps the threads from touching one another's
            // flags.
            const auto id = platform::UUID::random();
            actor.set(false, id);
            // For thread 1 the rounds 2, 5, 8 and so on ask to stop, so both outcomes occur on
            // each thread.
            const bool stop = (i + t) % 3 == 0;
            std::thread callback([&] {
                if (stop) {
                    actor.set(true, id);
                }
            });
            // Joining first makes sure the callback's write has happened before the flag is read.
            callback.join();
            // The order matters: get must leave the flag, the first remove takes it out, and the
            // second must find nothing.
            if (actor.get(id) != stop || actor.remove(id) != std::optional<bool>(stop) ||
                actor.remove(id).has_value()) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ConcurrencyUtilitiesTest, ActiveProcessorCountIsPositive)
{
    EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
}

} // namespace
} // namespace kestrow
