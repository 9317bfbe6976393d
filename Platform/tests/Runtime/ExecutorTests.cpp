/*
 * Checks the ordering, concurrency and shutdown rules of the four executors. ManualExecutor runs
 * work only when the test drives it; ThreadPool runs it in parallel up to its thread count;
 * SerialExecutor keeps order on top of another executor or on a thread of its own; MainExecutor
 * runs a loop on the thread that calls run(). Many tests put the executor in an inner block,
 * because its destructor finishes the queued work and so makes the results complete before they
 * are checked.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/MainExecutor.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using platform::ManualExecutor;
using runtime_test::Gate;

TEST(ManualExecutor, RunsInPostingOrderIncludingWorkPostedWhileRunning)
{
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_EQ(executor.pending(), 2u);
    // Counts the item queued during the run as well: two were pending, the first added a third,
    // and that one goes behind item 2.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(executor.runOne());
}

TEST(ManualExecutor, RunUntilWaitsForWorkFromOtherThreads)
{
    ManualExecutor executor;
    // Needs no atomic: the other thread only posts the work, and the assignment happens on this
    // thread inside runUntil.
    bool done = false;
    std::thread poster([&] { executor.post([&] { done = true; }); });
    executor.runUntil([&] { return done; });
    poster.join();
    EXPECT_TRUE(done);
}

TEST(ThreadPool, RunsEverythingWithAtMostItsThreadsAtOnce)
{
    // The counters are declared outside the block so that they outlive the pool whose threads
    // update them.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    {
        platform::ThreadPool pool(3);
        EXPECT_EQ(pool.threadCount(), 3u);
        for (int i = 0; i < 200; ++i) {
            pool.post([&] {
                const int now = ++running;
                int seen = peak.load();
                // Raises peak to now unless it is already as high. A failed exchange reloads seen
                // with the current peak: if this thread holds 2 while another stores 3, seen
                // becomes 3 and the loop ends without lowering it.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                --running;
                ++finished;
            });
        }
    } // the destructor drains the queue
    EXPECT_EQ(finished.load(), 200);
    // An upper bound only, since the scheduler may never run all three threads at the same
    // instant.
    EXPECT_LE(peak.load(), 3);
}

TEST(ThreadPool, DestructorRunsWorkPostedByQueuedWork)
{
    std::atomic<int> runs{0};
    {
        platform::ThreadPool pool(2);
        for (int i = 0; i < 10; ++i) {
            // Each of the 10 items posts one more, possibly while the destructor is already
            // draining, so 20 runs show that such late work is accepted and finished.
            pool.post([&pool, &runs] {
                ++runs;
                pool.post([&runs] { ++runs; });
            });
        }
    }
    EXPECT_EQ(runs.load(), 20);
}

TEST(SerialExecutor, RunsOneAtATimeInOrderOnASharedPool)
{
    // Declared before the queues so that it is destroyed after them, as they post their work to
    // it.
    platform::ThreadPool pool(4);
    constexpr int actors = 4;
    constexpr int itemsPerActor = 500;
    std::vector<std::vector<int>> seen(actors);
    std::atomic<int> overlaps{0};
    Gate done;
    std::atomic<int> remaining{actors * itemsPerActor};
    {
        std::vector<std::unique_ptr<platform::SerialExecutor>> queues;
        for (int a = 0; a < actors; ++a) {
            queues.push_back(std::make_unique<platform::SerialExecutor>(pool));
        }
        std::vector<std::atomic<bool>> busy(actors);
        std::vector<std::thread> posters;
        for (int a = 0; a < actors; ++a) {
            posters.emplace_back([&, a] {
                for (int i = 0; i < itemsPerActor; ++i) {
                    queues[a]->post([&, a, i] {
                        // exchange returns the previous value, so true means that another item of
                        // the same queue was still running.
                        if (busy[a].exchange(true)) {
                            ++overlaps;
                        }
                        // This vector has no lock; it relies on the queue running its items one
                        // after another, even when they land on different pool threads.
                        seen[a].push_back(i);
                        busy[a] = false;
                        if (--remaining == 0) {
                            done.open();
                        }
                    });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
        // Joining the posters only proves that everything was posted. The items still use busy,
        // which is destroyed at the end of this block, so the test waits until the last of the
        // 2000 has counted down.
        done.wait();
    }
    EXPECT_EQ(overlaps.load(), 0);
    for (const auto& items : seen) {
        ASSERT_EQ(items.size(), static_cast<std::size_t>(itemsPerActor));
        for (int i = 0; i < itemsPerActor; ++i) {
            EXPECT_EQ(items[i], i);
        }
    }
}

TEST(SerialExecutor, OwnThreadFinishesQueuedWorkBeforeDestruction)
{
    std::vector<int> order;
    std::thread::id firstThread;
    bool sameThread = true;
    {
        // Without a target executor the queue uses its own thread. Leaving the block waits for all
        // 100 items, so order and the thread id can be read afterwards without a lock.
        platform::SerialExecutor queue;
        for (int i = 0; i < 100; ++i) {
            queue.post([&, i] {
                if (i == 0) {
                    firstThread = std::this_thread::get_id();
                }
                sameThread = sameThread && firstThread == std::this_thread::get_id();
                order.push_back(i);
            });
        }
    }
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(firstThread, std::this_thread::get_id());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(SerialExecutor, OnAManualExecutorRunsOneItemPerTurn)
{
    ManualExecutor target;
    platform::SerialExecutor queue(target);
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    queue.post([&] { order.push_back(2); });
    // Two items are queued but the target holds one entry: the second is handed over only after
    // the first has run, which leaves room for the target's other work in between.
    EXPECT_EQ(target.pending(), 1u);
    EXPECT_TRUE(target.runOne());
    EXPECT_EQ(order, (std::vector<int>{1}));
    target.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainExecutor, RunsPostedWorkOnTheRunningThreadUntilStopped)
{
    platform::MainExecutor main;
    std::vector<int> order;
    bool onMain = true;
    // May post before run() has begun; such work waits in the queue and is not lost.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            main.post([&, i] {
                onMain = onMain && main.isRunningOnCurrentThread();
                order.push_back(i);
            });
        }
        // Posted last from the same thread, so the 50 items ahead of it run before the loop stops.
        main.post([&] { main.stop(); });
    });
    main.run();
    poster.join();
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(main.isRunningOnCurrentThread());
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }

    // A stopped loop can run again; work posted meanwhile was kept.
    bool ranLater = false;
    // Posted while no loop is running. The second run() must execute it before it reaches the stop
    // queued behind it.
    main.post([&] { ranLater = true; });
    main.post([&] { main.stop(); });
    main.run();
    EXPECT_TRUE(ranLater);
}
