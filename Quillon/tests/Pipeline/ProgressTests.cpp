/*
 * Pins down how a Progress tree turns unit counts into a fraction and a finished state. A parent
 * gives some of its own units to each child. While a child runs, its fraction counts towards those
 * units, and once it finishes they are added whole to the parent's completed count and the child
 * is let go. Completion therefore climbs from leaf to root, also when children finish on several
 * threads at once. Parents must be owned by a shared_ptr before they take children.
 */
#include "Quillon/Utilities/Progress.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

TEST(Progress, CountsUnitsAndFinishesAtTheTotal)
{
    const auto progress = std::make_shared<Progress>();
    EXPECT_EQ(progress->fractionCompleted(), 0);
    EXPECT_FALSE(progress->isFinished()); // nothing to do is not done

    progress->setTotalUnitCount(320000);
    progress->setCompletedUnitCount(160000);
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.5);
    EXPECT_FALSE(progress->isFinished());
    progress->setCompletedUnitCount(320000);
    EXPECT_TRUE(progress->isFinished());
    // Finishing is not latched: with 320000 of 400000 units done, the same object counts as
    // unfinished again.
    progress->setTotalUnitCount(400000);
    EXPECT_FALSE(progress->isFinished());
}

TEST(Progress, ChildrenCountTowardsTheirPendingUnits)
{
    const auto parent = std::make_shared<Progress>();
    parent->setTotalUnitCount(2);
    const auto first = std::make_shared<Progress>();
    const auto second = std::make_shared<Progress>();
    parent->addChild(first, 1);
    parent->addChild(second, 1);

    first->setTotalUnitCount(100);
    first->setCompletedUnitCount(50);
    // The child is at 50 / 100 and holds 1 of the parent's 2 units, so the parent reads 0.5 * 1 /
    // 2 = 0.25. Its completed count stays 0 because only a finished child adds whole units.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    EXPECT_EQ(parent->completedUnitCount(), 0);

    first->setCompletedUnitCount(100);
    EXPECT_EQ(parent->completedUnitCount(), 1);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    // A finished child has been let go: later changes count nowhere.
    first->setCompletedUnitCount(0);
    first->setCompletedUnitCount(100);
    EXPECT_EQ(parent->completedUnitCount(), 1);

    second->setTotalUnitCount(10);
    second->setCompletedUnitCount(10);
    EXPECT_TRUE(parent->isFinished());
}

TEST(Progress, CompletionTravelsUpAChain)
{
    const auto root = std::make_shared<Progress>();
    const auto middle = std::make_shared<Progress>();
    const auto leaf = std::make_shared<Progress>();
    root->setTotalUnitCount(1);
    middle->setTotalUnitCount(1);
    root->addChild(middle, 1);
    middle->addChild(leaf, 1);
    leaf->setTotalUnitCount(16000);
    leaf->setCompletedUnitCount(16000);
    EXPECT_TRUE(middle->isFinished());
    EXPECT_TRUE(root->isFinished());
}

TEST(Progress, AFinishedChildCompletesAtOnce)
{
    const auto parent = std::make_shared<Progress>();
    parent->setTotalUnitCount(1);
    const auto child = std::make_shared<Progress>();
    child->setTotalUnitCount(5);
    child->setCompletedUnitCount(5);
    parent->addChild(child, 1);
    EXPECT_TRUE(parent->isFinished());
}

TEST(Progress, RejectsInvalidChildren)
{
    const auto parent = std::make_shared<Progress>();
    const auto child = std::make_shared<Progress>();
    parent->addChild(child, 1);
    // A child belongs to one parent at a time, as its units would otherwise be counted twice.
    EXPECT_THROW(std::make_shared<Progress>()->addChild(child, 1), std::logic_error);
    EXPECT_THROW(parent->addChild(parent, 1), std::logic_error);
    EXPECT_THROW(parent->addChild(nullptr, 1), std::logic_error);
    // This object lives on the stack, so no shared_ptr owns it and it cannot act as a parent.
    Progress unshared;
    EXPECT_THROW(unshared.addChild(std::make_shared<Progress>(), 1), std::logic_error);
}

TEST(Progress, ChildrenFinishingOnManyThreadsAreAllCounted)
{
    constexpr int kRuns = 64;
    const auto parent = std::make_shared<Progress>();
    parent->setTotalUnitCount(kRuns);
    std::vector<std::jthread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([parent] {
            const auto child = std::make_shared<Progress>();
            child->setTotalUnitCount(1000);
            // The child joins before it has done any work, so its last step on this thread is what
            // completes the parent's unit, while other threads do the same and read the fraction.
            parent->addChild(child, 1);
            for (int completed = 100; completed <= 1000; completed += 100) {
                child->setCompletedUnitCount(completed);
                (void)parent->fractionCompleted();
            }
        });
    }
    // Destroying a jthread joins it, so the checks below run after the last update.
    runs.clear();
    EXPECT_EQ(parent->completedUnitCount(), kRuns);
    EXPECT_TRUE(parent->isFinished());
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
}

} // namespace
} // namespace quillon::testing
