// The detached tasks of one owner, ended with it whatever they wait for.
#include "Platform/Runtime/TaskScope.hpp"

#include "RuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

using platform::Continuation;
using platform::Task;
using platform::TaskScope;

namespace {

// A peer that answers only when the test says so, as a bus that stopped answering.
struct SilentPeer {
    std::optional<Continuation<int>> next;
};

// What a task's frame holds while it lives: `alive` expires once the frame is gone.
struct Frame {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
};

// Asks `peer`, holding `token` in its frame, and counts an answer in `answers`.
Task<void> askPeer(SilentPeer& peer, std::shared_ptr<int> token, int& answers)
{
    const int answer = co_await platform::withContinuation<int>([&peer](Continuation<int> next) { peer.next = next; });
    answers += answer + *token;
}

// Its owner's work: asks `peer`; cancelled, starts another question, as a handler that catches
// every failure and tries again would.
Task<void> askAgainWhenCancelled(TaskScope& scope, SilentPeer& peer, SilentPeer& again, std::shared_ptr<int> token,
                                 int& answers)
{
    try {
        co_await platform::withContinuation<int>([&peer](Continuation<int> next) { peer.next = next; });
    } catch (const platform::CancellationError&) {
    }
    scope.spawnNamed("test.again", askPeer(again, std::move(token), answers));
}

// A task waiting on a peer that never answers, one queued but not begun, one that starts another
// as it is cancelled: each frame is gone once end() returns, before the owner's fields; a later
// answer reaches none of them and the executor holds nothing that runs them.
TEST(TaskScopeTest, TheEndLeavesNoFrameOfItsTasksWhateverTheyWaitFor)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    const struct {
        const char* why;
        bool begun;
        bool asksAgain;
    } rows[] = {
        {"waits for a peer that does not answer", true, false},
        {"started just before the end: its first step is still queued", false, false},
        {"starts another question as it is cancelled, during the end", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SilentPeer peer;
        SilentPeer again;
        int answers = 0;
        Frame frame;
        {
            auto scope = std::make_unique<TaskScope>(executor, clock);
            if (row.asksAgain) {
                scope->spawnNamed("test.askAgain",
                                  askAgainWhenCancelled(*scope, peer, again, std::move(frame.token), answers));
            } else {
                scope->spawnNamed("test.ask", askPeer(peer, std::move(frame.token), answers));
            }
            if (row.begun) {
                executor.runUntilIdle();
                ASSERT_TRUE(peer.next) << "the task did not ask";
            }
            scope->end();
            EXPECT_TRUE(frame.alive.expired()) << "a frame outlived the end";
        }
        if (peer.next) {
            EXPECT_FALSE(peer.next->resume(1)) << "the answer was taken after the end";
        }
        if (again.next) {
            EXPECT_FALSE(again.next->resume(1)) << "the question asked during the end was not cancelled";
        }
        executor.runUntilIdle();
        EXPECT_EQ(answers, 0);
    }
}

// A task started once its scope has ended never runs: its owner's fields may be gone.
TEST(TaskScopeTest, ATaskStartedAfterTheEndNeverRuns)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    TaskScope scope(executor, clock);
    scope.end();
    SilentPeer peer;
    int answers = 0;

    const auto handle = scope.spawnNamed("test.late", askPeer(peer, std::make_shared<int>(0), answers));
    executor.runUntilIdle();

    EXPECT_TRUE(handle.isCancelled());
    EXPECT_FALSE(peer.next) << "the task ran";
}

// The peer answers on a thread of its own while the owner ends the scope: either the answer or
// the cancellation wins, and the answer is counted at most once, never after the end returned.
TEST(TaskScopeTest, AnAnswerFromAnotherThreadDuringTheEndIsTakenAtMostOnceBeforeItReturns)
{
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    SilentPeer peer;
    int answers = 0;
    TaskScope scope(executor, clock);
    scope.spawnNamed("test.ask", askPeer(peer, std::make_shared<int>(0), answers));
    executor.runUntilIdle();
    ASSERT_TRUE(peer.next);

    std::thread answering([next = *peer.next] { next.resume(1); });
    scope.end();
    const int atTheEnd = answers;
    answering.join();
    executor.runUntilIdle();

    EXPECT_LE(atTheEnd, 1);
    EXPECT_EQ(answers, atTheEnd) << "the answer ran after the end";
}

} // namespace
