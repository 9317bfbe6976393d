/*
 * Checks when a `ChangeAction` runs and what it is told. A write to the watched field runs nothing
 * by itself; the action runs when the manual executor is next drained, and only if the value then
 * differs from the one last seen.
 */
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/UI/Settings/ChangeAction.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnwell::test {
namespace {

// A field with a change action that records the previous value of each run.
struct Watched {
    // The action is declared last, so it is destroyed first, while the field, the executor and
    // `runs` that it works with still exist.
    platform::ManualExecutor main;
    platform::Published<int> field{1};
    std::vector<int> runs;
    std::unique_ptr<ChangeAction<int>> action =
        std::make_unique<ChangeAction<int>>(field, main, [this](int previous) { runs.push_back(previous); });
};

TEST(ChangeActionTest, RunsAfterTheCurrentStepOnceForARealChange)
{
    struct Row {
        const char* why;
        std::vector<int> writes;
        std::vector<int> runs;
    };
    const Row rows[] = {
        {"the value it was made with is no change", {}, {}},
        {"writing the same value is no change", {1, 1}, {}},
        {"a change runs once, with the value before it", {2}, {1}},
        {"writes before the run count as one change", {2, 3, 4}, {1}},
        {"a write back to the value last seen cancels the change", {2, 1}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Watched w;
        // All writes land before the executor is drained, so they are judged together: from 1, the
        // writes 2, 3, 4 give one run with the previous value 1, while 2, 1 ends where it began
        // and gives none.
        for (const int value : row.writes) {
            w.field = value;
        }
        EXPECT_TRUE(w.runs.empty()) << "nothing runs inside the step that wrote";
        w.main.runUntilIdle();
        EXPECT_EQ(w.runs, row.runs);
    }
}

TEST(ChangeActionTest, AWriteByTheActionItselfIsAChangeOfItsOwn)
{
    platform::ManualExecutor main;
    platform::Published<bool> on{false};
    std::vector<bool> seen;
    ChangeAction<bool> refuse(on, main, [&](bool) {
        seen.push_back(on.get());
        if (on.get()) {
            on = false;
        }
    });
    on = true;
    // One drain covers both runs: the first sees true and writes false, which queues a second;
    // that one sees false, writes nothing, and the chain ends.
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ChangeActionTest, AQuietWriteAndADroppedActionRunNothing)
{
    Watched w;
    w.action->setQuietly(5);
    w.main.runUntilIdle();
    EXPECT_EQ(w.field.get(), 5);
    EXPECT_TRUE(w.runs.empty());

    w.field = 6;
    // The write of 6 is still waiting in the executor here, so the drain below happens with the
    // action already gone.
    w.action.reset();
    w.main.runUntilIdle();
    EXPECT_TRUE(w.runs.empty()) << "an action already posted is dropped with its owner";
}

} // namespace
} // namespace tarnwell::test
