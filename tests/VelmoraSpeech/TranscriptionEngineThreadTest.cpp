/*
 * Checks how callers on several threads share one preparation: who starts it, who waits, what each
 * of them receives and when it is stopped. The tests use a held factory to freeze the preparation
 * midway, then poll the engine's waiter count until the other callers have joined. Only then do
 * they release it or cancel callers, so the outcome depends on these steps and not on thread
 * timing.
 */
#include "VelmoraSpeech/TranscriptionEngine.hpp"

#include <exception>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Foundation/CancellationError.hpp"
#include "tests/VelmoraSpeech/ScriptedRecognizer.hpp"

namespace velmora::speech {
namespace {

using testing::ScriptedFactory;

// The worker thread fills statuses, so read them only after outcome.get() has returned or thrown,
// which orders those writes before the read.
struct Caller {
    std::vector<ModelPreparationStatus> statuses;
    std::future<ModelPreparationMetrics> outcome;
};

// The first caller's preparation is held in the factory until two more callers wait for it.
std::vector<Caller> prepareThreeAtOnce(TranscriptionEngine& engine, ScriptedFactory& scripted)
{
    // Sized once and never grown, because the running tasks hold references to the elements.
    // Returning the vector keeps them valid, since a move hands over the same storage.
    std::vector<Caller> callers(3);
    const auto start = [&engine](Caller& caller) {
        caller.outcome = std::async(std::launch::async, [&engine, &caller] {
            return engine.prepare([&caller](const ModelPreparationStatus& status) { caller.statuses.push_back(status); });
        });
    };
    start(callers[0]);
    // Makes callers[0] the starter for certain; without this wait any of the three could begin the
    // preparation.
    scripted.waitForCreations(1);
    start(callers[1]);
    start(callers[2]);
    while (engine.preparationWaiterCount() < 2) std::this_thread::yield();
    // Released only when both others wait. A caller arriving after the end would find a ready
    // engine and get a reused result instead of a shared one.
    scripted.release();
    return callers;
}

TEST(TranscriptionEngineThreadTest, ConcurrentCallersShareOnePreparation)
{
    ScriptedFactory scripted(true);
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());
    std::vector<Caller> callers = prepareThreeAtOnce(engine, scripted);

    std::vector<ModelPreparationMetrics> results;
    for (auto& caller : callers) results.push_back(caller.outcome.get());
    EXPECT_EQ(scripted.creations(), 1);
    EXPECT_FALSE(results[0].reused);
    // Waiters get the starter's metrics whole, with the measured total and reused still false,
    // unlike a call made after preparation has finished.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(callers[0].statuses.size(), 3u);
    EXPECT_TRUE(callers[1].statuses.empty());
    EXPECT_TRUE(callers[2].statuses.empty());
    EXPECT_EQ(engine.preparationWaiterCount(), 0u);
}

TEST(TranscriptionEngineThreadTest, FailureReachesEveryWaiterAndTheNextCallStartsOver)
{
    ScriptedFactory scripted(true);
    scripted.failWith("tokenizer missing");
    TranscriptionEngine engine("small", std::nullopt, scripted.factory());
    std::vector<Caller> callers = prepareThreeAtOnce(engine, scripted);

    for (auto& caller : callers) {
        try {
            caller.outcome.get();
            ADD_FAILURE() << "expected the preparation's failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "tokenizer missing");
        }
    }
    EXPECT_EQ(callers[0].statuses.size(), 2u);

    // The factory was already released, so this second preparation runs straight through on the
    // test's own thread.
    scripted.failWith("");
    std::vector<ModelPreparationStatus> statuses;
    const ModelPreparationMetrics again = engine.prepare([&](const ModelPreparationStatus& status) { statuses.push_back(status); });
    EXPECT_FALSE(again.reused);
    EXPECT_EQ(statuses.size(), 3u);
    EXPECT_EQ(scripted.creations(), 2);
}

// A caller that stops waiting leaves at once; the preparation goes on for the
// other, and only the last caller to leave stops it.
TEST(TranscriptionEngineThreadTest, ACancelledCallerLeavesAndOnlyTheLastOneStopsThePreparation)
{
    // One row per way of leaving; only the row with both flags true may stop the preparation.
    struct Case {
        const char* name;
        bool starterCancelled;
        bool waiterCancelled;
    };
    const std::vector<Case> cases = {
        {"the waiter", false, true},
        {"the starter", true, false},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFactory scripted(true);
        TranscriptionEngine engine("small", std::nullopt, scripted.factory());
        std::stop_source starterStop;
        std::stop_source waiterStop;
        // The futures are declared after the engine and the factory, so on leaving the scope they
        // are destroyed first, and an unfinished task is waited for while both still exist.
        auto starter = std::async(std::launch::async, [&] { return engine.prepare({}, starterStop.get_token()); });
        scripted.waitForCreations(1);
        auto waiter = std::async(std::launch::async, [&] { return engine.prepare({}, waiterStop.get_token()); });
        while (engine.preparationWaiterCount() < 1) std::this_thread::yield();

        if (c.starterCancelled) {
            starterStop.request_stop();
            // The factory is still held here, so get() can return only because the cancelled
            // caller left without waiting for the preparation.
            EXPECT_THROW(starter.get(), platform::CancellationError);
        }
        if (c.waiterCancelled) {
            waiterStop.request_stop();
            EXPECT_THROW(waiter.get(), platform::CancellationError);
        }
        const bool allLeft = c.starterCancelled && c.waiterCancelled;
        EXPECT_EQ(scripted.stopRequested(), allLeft);
        if (allLeft) {
            // The stopped preparation ends; the next call starts a new one.
            scripted.waitForStops(1);
            // Comes after waitForStops on purpose: releasing first could let the held creation
            // succeed instead of ending as stopped. It is needed before the next prepare, which
            // would otherwise be held as well.
            scripted.release();
            EXPECT_FALSE(engine.prepare().reused);
            EXPECT_EQ(scripted.creations(), 2);
        } else {
            scripted.release();
            // Takes the caller that stayed; the other future was already used up by get() above.
            // Even when the starter has left, the waiter receives the result of the first and only
            // creation.
            const ModelPreparationMetrics metrics = (c.starterCancelled ? waiter : starter).get();
            EXPECT_FALSE(metrics.reused);
            EXPECT_EQ(scripted.creations(), 1);
        }
    }
}

} // namespace
} // namespace velmora::speech
