#include "VelmoraSpeech/TranscriptionEngine.hpp"

#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/VelmoraSpeech/ScriptedRecognizer.hpp"

namespace velmora::speech {
namespace {

using testing::ScriptedFactory;

struct Caller {
    std::vector<std::string> statuses;
    std::future<ModelPreparationMetrics> outcome;
};

// The first caller's preparation is held in the factory until two more callers wait for it.
std::vector<Caller> prepareThreeAtOnce(TranscriptionEngine& engine, ScriptedFactory& scripted)
{
    std::vector<Caller> callers(3);
    const auto start = [&engine](Caller& caller) {
        caller.outcome = std::async(std::launch::async, [&engine, &caller] {
            return engine.prepare([&caller](const std::string& status) { caller.statuses.push_back(status); });
        });
    };
    start(callers[0]);
    scripted.waitForCreations(1);
    start(callers[1]);
    start(callers[2]);
    while (engine.preparationWaiterCount() < 2) std::this_thread::yield();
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

    scripted.failWith("");
    std::vector<std::string> statuses;
    const ModelPreparationMetrics again = engine.prepare([&](const std::string& status) { statuses.push_back(status); });
    EXPECT_FALSE(again.reused);
    EXPECT_EQ(statuses.size(), 3u);
    EXPECT_EQ(scripted.creations(), 2);
}

} // namespace
} // namespace velmora::speech
