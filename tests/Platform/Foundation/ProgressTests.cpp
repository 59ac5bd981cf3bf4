/*
 * Checks how finished children add their share of units to a parent Progress. A child counts in
 * its own units and passes on its whole share when it finishes, nothing before.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Platform/Foundation/Progress.hpp"

namespace platform {
namespace {

TEST(ProgressTest, FinishedChildCompletesItsPendingUnitsOnce)
{
    auto parent = std::make_shared<Progress>(3);
    auto child = std::make_shared<Progress>(10);
    parent->addChild(child, 2);
    child->setCompletedUnitCount(5);
    // Half of the child's 10 units gives the parent 0, not 1 of the 2 pending units.
    EXPECT_EQ(parent->completedUnitCount(), 0);
    child->setCompletedUnitCount(10);
    child->setCompletedUnitCount(10);
    // Reporting 10 twice adds the 2 units once; the parent stands at 2 of 3.
    EXPECT_EQ(parent->completedUnitCount(), 2);
    EXPECT_FALSE(parent->isFinished());

    auto done = std::make_shared<Progress>(1);
    done->setCompletedUnitCount(1);
    // A child that is already finished when added counts at once: 2 + 1 = 3.
    parent->addChild(done, 1);
    EXPECT_TRUE(parent->isFinished());
}

TEST(ProgressTest, ChildOutlivingItsParentReportsNowhere)
{
    auto child = std::make_shared<Progress>(1);
    {
        auto parent = std::make_shared<Progress>(1);
        parent->addChild(child, 1);
    }
    child->setCompletedUnitCount(1);
    EXPECT_TRUE(child->isFinished());
}

TEST(ProgressThreadTest, ChildrenFinishingTogetherAreAllCounted)
{
    auto parent = std::make_shared<Progress>(8);
    std::vector<std::jthread> workers;
    for (int i = 0; i < 8; ++i) {
        auto child = std::make_shared<Progress>(100);
        parent->addChild(child, 1);
        workers.emplace_back([child] {
            for (int c = 1; c <= 100; ++c) child->setCompletedUnitCount(c);
        });
    }
    // Destroying a jthread joins it, so the counts below are read after the last worker has ended.
    workers.clear();
    EXPECT_EQ(parent->completedUnitCount(), 8);
    EXPECT_TRUE(parent->isFinished());
}

} // namespace
} // namespace platform
