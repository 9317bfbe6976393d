/*
 * Drives the chunk accumulator with a scripted cloud, a manual clock and a manual executor, so
 * time passes only when a test says so. A test dispatches segments, starts one wait for them, then
 * advances the clock and looks at the failure flag and the texts gathered.
 */
#include "DictationFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/App/ChunkAccumulator.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

struct AccumulatorFixture {
    platform::ManualClock clock;
    platform::ManualExecutor main;
    ScriptedCloud cloud;
    std::shared_ptr<ChunkAccumulator> accumulator = std::make_shared<ChunkAccumulator>(cloud, main, clock);
    bool waited = false;

    void dispatch(std::int64_t index) { accumulator->dispatchSegmentSTT(index, tone(8000)); }
    void startWait()
    {
        platform::spawn(main, waitRun(this), clock);
        main.runUntilIdle();
    }
    // Sets `waited` only after waitForAll() has returned, which is how a test sees the wait end.
    // Its limit is 8 seconds.
    static platform::Task<void> waitRun(AccumulatorFixture* self)
    {
        co_await self->accumulator->waitForAll(8);
        self->waited = true;
    }
    // Runs what is queued before moving the clock, so that delays start from the old time, and
    // again afterwards for what has fallen due.
    void advance(platform::Clock::Duration duration)
    {
        main.runUntilIdle();
        clock.advance(duration);
        main.runUntilIdle();
    }
};

TEST(ChunkAccumulatorTest, ResultsArriveOutOfOrderButAreKeptInSegmentOrder)
{
    AccumulatorFixture f;
    f.cloud.transcripts = {"zero", "one", "two"};
    f.cloud.delays = {3s, 2s, 1s};
    f.dispatch(0);
    f.dispatch(1);
    f.dispatch(2);
    f.startWait();
    // The texts come in reverse, at 1, 2 and 3 seconds; segment 0 is still out here.
    f.advance(2s);
    EXPECT_FALSE(f.waited);
    f.advance(1s);
    EXPECT_TRUE(f.waited);
    EXPECT_FALSE(f.accumulator->failed());
    EXPECT_EQ(f.accumulator->closedChunks(), (std::vector<ChunkResult>{{0, "zero"}, {1, "one"}, {2, "two"}}));
}

TEST(ChunkAccumulatorTest, AFailedChunkFailsTheDictationButKeepsTheOthers)
{
    AccumulatorFixture f;
    platform::LogCapture log;
    f.cloud.transcripts = {"zero", "one"};
    f.cloud.failingCalls = {1};
    f.dispatch(0);
    f.dispatch(1);
    f.startWait();
    f.advance(2s);
    EXPECT_TRUE(f.waited);
    EXPECT_TRUE(f.accumulator->failed());
    EXPECT_EQ(f.accumulator->closedChunks(), (std::vector<ChunkResult>{{0, "zero"}}));
    // The wait ended after 2 of its 8 seconds, hence timedOut=0; the failed chunk is the one still
    // counted as pending.
    EXPECT_TRUE(log.contains("[Dictation/A+] waitForAll timeout — tripping fallback (timedOut=0 pending=1)"));
}

TEST(ChunkAccumulatorTest, TheWaitEndsAtItsLimitAndALateTextStillArrives)
{
    AccumulatorFixture f;
    f.cloud.delays = {20s};
    f.dispatch(0);
    f.startWait();
    f.advance(8s);
    EXPECT_TRUE(f.waited);
    EXPECT_TRUE(f.accumulator->failed());
    // 8 + 12 = 20 seconds, when the delayed text is due.
    f.advance(12s);
    EXPECT_EQ(f.accumulator->closedChunks().size(), 1u) << "not cancelled, only no longer waited for";
}

TEST(ChunkAccumulatorTest, NothingPendingReturnsAtOnceAndKeepsTheFlag)
{
    AccumulatorFixture f;
    f.startWait();
    EXPECT_TRUE(f.waited);
    EXPECT_FALSE(f.accumulator->failed());
    f.accumulator->markFailed();
    f.waited = false;
    // A second wait with nothing pending must not clear a failure noted before it.
    f.startWait();
    EXPECT_TRUE(f.waited);
    EXPECT_TRUE(f.accumulator->failed());
}

} // namespace
} // namespace tarnwell::test
