/*
 * Registers handlers by name with a NotificationCenter, posts to them and checks who ran, how
 * often, in what order and on which thread. addObserver returns an Observation token, and
 * dropping, overwriting or removing that token ends the registration, so tests keep it in a local
 * for as long as they want calls. Plain observers run inside post, while those given an executor
 * are handed to it as work. Handlers write to locals captured by reference, so the tokens are
 * declared after the counters and lists and are destroyed before them.
 */
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Holds posted work until the test runs it.
class QueueExecutor final : public Executor {
public:
    void post(Work work) override
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }

    // Drains the queue on the calling thread and returns how many pieces of work it ran. Work
    // posted by running work is picked up too, because next() looks at the queue afresh on each
    // turn.
    std::size_t runAll()
    {
        std::size_t ran = 0;
        while (auto work = next()) {
            (*work)();
            ++ran;
        }
        return ran;
    }

private:
    // Takes the oldest work out under the lock and gives the lock back before runAll() calls it.
    // Holding the mutex during the call would deadlock as soon as the work posted to this executor
    // again.
    std::optional<Work> next()
    {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

    std::mutex mutex_;
    std::deque<Work> queue_;
};

TEST(NotificationCenterTest, DeliversNameAndObjectOnThePostingThread)
{
    NotificationCenter center;
    std::vector<std::optional<bool>> seen;
    // A default id stands for no thread, so the last check also fails if nothing was delivered.
    std::thread::id deliveredOn;
    auto observation = center.addObserver("NetworkMonitorStatusChanged", [&](const Notification& n) {
        EXPECT_EQ(n.name, "NetworkMonitorStatusChanged");
        deliveredOn = std::this_thread::get_id();
        // objectAs gives a null pointer both when the post carried no object and when it carried
        // another type. The three matching posts therefore record false, nullopt and nullopt, and
        // the post under another name records nothing.
        const bool* online = n.objectAs<bool>();
        seen.push_back(online ? std::optional<bool>(*online) : std::nullopt);
    });
    center.post("NetworkMonitorStatusChanged", false);
    center.post("NetworkMonitorStatusChanged");
    center.post("NetworkMonitorStatusChanged", std::string("not a bool"));
    center.post("recordsDidChange", true);
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, std::nullopt, std::nullopt}));
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(NotificationCenterTest, ObserversRunInTheOrderAdded)
{
    NotificationCenter center;
    std::vector<int> order;
    auto first = center.addObserver("n", [&](const Notification&) { order.push_back(1); });
    auto second = center.addObserver("n", [&](const Notification&) { order.push_back(2); });
    auto third = center.addObserver("n", [&](const Notification&) { order.push_back(3); });
    center.post("n");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(NotificationCenterTest, TokenRemovesOnDestructionMoveAndRemove)
{
    NotificationCenter center;
    int calls = 0;
    {
        auto observation = center.addObserver("n", [&](const Notification&) { ++calls; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);

    auto moved = center.addObserver("n", [&](const Notification&) { ++calls; });
    // The registration moves with the token: the source turns inactive, yet the next post still
    // reaches the handler and takes calls from 1 to 2.
    NotificationCenter::Observation target = std::move(moved);
    EXPECT_FALSE(moved.isActive());
    center.post("n");
    EXPECT_EQ(calls, 2);
    // Assigning over an active token removes the observer it held, so the next post to "n" leaves
    // calls at 2. The new handler adds 100 so that a stray call from it could not be mistaken for
    // one from the old handler.
    target = center.addObserver("other", [&](const Notification&) { calls += 100; });
    center.post("n");
    EXPECT_EQ(calls, 2);
    target.remove();
    // A second remove on the same token has to be harmless.
    target.remove();
    center.post("other");
    EXPECT_EQ(calls, 2);
}

// The token is declared outside the block, so the center is destroyed first. Removing afterwards
// must cope with the center being gone, and it still leaves the token inactive.
TEST(NotificationCenterTest, TokenMayOutliveItsCenter)
{
    NotificationCenter::Observation observation;
    {
        NotificationCenter center;
        observation = center.addObserver("n", [](const Notification&) {});
    }
    observation.remove();
    EXPECT_FALSE(observation.isActive());
}

TEST(NotificationCenterTest, ObserverRemovingItselfAndALaterOneDuringAPost)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Both tokens exist before the handlers because the first handler captures them by reference
    // and removes them while a post is under way.
    NotificationCenter::Observation self;
    NotificationCenter::Observation later;
    self = center.addObserver("n", [&](const Notification&) {
        calls.push_back("self");
        self.remove();
        // The second observer has not had its turn in this post yet. Removing it here must stop it
        // even so, which is why two posts leave just one "self".
        later.remove();
    });
    later = center.addObserver("n", [&](const Notification&) { calls.push_back("later"); });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, std::vector<std::string>{"self"});
}

TEST(NotificationCenterTest, ObserverAddedDuringAPostWaitsForTheNextOne)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Keeps the inner token alive after the handler returns; without it the new observer would be
    // removed again at once.
    std::vector<NotificationCenter::Observation> added;
    auto adder = center.addObserver("n", [&](const Notification&) {
        calls.push_back("adder");
        // Adds one observer in total, although the handler runs for both posts. The first post
        // gives "adder" alone, the second "adder" and then "added".
        if (added.empty()) {
            added.push_back(center.addObserver("n", [&](const Notification&) { calls.push_back("added"); }));
        }
    });
    center.post("n");
    EXPECT_EQ(calls, std::vector<std::string>{"adder"});
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "adder", "added"}));
}

TEST(NotificationCenterTest, ExecutorObserversRunOnTheirExecutor)
{
    NotificationCenter center;
    QueueExecutor executor;
    std::vector<int> values;
    auto observation =
        center.addObserver("n", executor, [&](const Notification& n) { values.push_back(*n.objectAs<int>()); });
    center.post("n", 1);
    center.post("n", 2);
    // Posting has only queued the work so far; the handler first runs inside runAll(), in posting
    // order.
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(executor.runAll(), 2u);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
}

TEST(NotificationCenterTest, RemovalDropsDeliveriesStillQueued)
{
    NotificationCenter center;
    QueueExecutor executor;
    int calls = 0;
    auto observation = center.addObserver("n", executor, [&](const Notification&) { ++calls; });
    center.post("n");
    // The delivery is already in the executor's queue here, so removal has to be noticed when the
    // work runs, not just when a post picks its observers.
    observation.remove();
    executor.runAll();
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, InlineExecutorObserverMayRemoveItself)
{
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Observation observation;
    // The handler runs before post returns and removes its own token. A removal that waited for
    // running handlers without exempting its own thread would hang here.
    observation = center.addObserver("n", InlineExecutor::shared(), [&](const Notification&) {
        ++calls;
        observation.remove();
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, RemovalWaitsForAHandlerRunningOnAnotherThread)
{
    NotificationCenter center;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    auto observation = center.addObserver("n", [&](const Notification&) {
        // Tells the test that the handler has started, so the remover thread is not launched
        // before then.
        entered.set_value();
        released.wait();
        finished = true;
    });
    std::thread poster([&] { center.post("n"); });
    entered.get_future().wait();
    std::thread remover([&] {
        // Once remove returns, a handler that was running on another thread must have finished.
        // Callers rely on this to destroy what the handler captured.
        observation.remove();
        EXPECT_TRUE(finished.load());
    });
    release.set_value();
    remover.join();
    poster.join();
}

TEST(NotificationCenterTest, ConcurrentPostsAndObserverChurn)
{
    NotificationCenter center;
    std::atomic<int> steady{0};
    auto observation = center.addObserver("n", [&](const Notification&) { ++steady; });
    constexpr int posters = 3;
    constexpr int postsEach = 300;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < postsEach; ++i) {
                center.post("n", i);
            }
        });
    }
    threads.emplace_back([&] {
        // Lives longer than the two tokens made in each round, whose handlers write to it. Its
        // value depends on thread timing, so it is not checked.
        std::atomic<int> churned{0};
        for (int i = 0; i < 300; ++i) {
            auto onExecutor =
                center.addObserver("n", InlineExecutor::shared(), [&](const Notification&) { ++churned; });
            auto onPoster = center.addObserver("n", [&](const Notification&) { ++churned; });
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // The steady observer is registered before any thread starts and must miss nothing while
    // others come and go: 3 posters times 300 posts makes 900 calls.
    EXPECT_EQ(steady.load(), posters * postsEach);
}

TEST(NotificationCenterTest, SharedIsOneCenter)
{
    EXPECT_EQ(&NotificationCenter::shared(), &NotificationCenter::shared());
    int calls = 0;
    // The shared center outlives this test, so the token must remove the handler before calls goes
    // out of scope.
    auto observation =
        NotificationCenter::shared().addObserver("recordsDidChange", [&](const Notification&) { ++calls; });
    NotificationCenter::shared().post("recordsDidChange");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace platform
