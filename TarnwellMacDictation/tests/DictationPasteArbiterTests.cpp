/*
 * Checks that the first event an arbiter receives settles the winner for good. One table pairs
 * four event methods with the winner they should produce, and both tests run from it. The first
 * test plays the events in sequence, the second releases them from one thread each against a
 * shared arbiter.
 */
#include "TarnwellMacDictation/DictationPasteArbiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using tarnwell::DictationPasteArbiter;
using Winner = DictationPasteArbiter::Winner;
using Reason = DictationPasteArbiter::LocalReason;

namespace {

using Event = bool (DictationPasteArbiter::*)();

// An event method returns true when its call made the decision, false when the winner was already
// settled.
struct EventCase {
    const char* reason;
    Event event;
    Winner winner;
};

const std::vector<EventCase> events = {
    {"cloud text arrived first", &DictationPasteArbiter::recordCloudArrived, Winner::cloud()},
    {"soft deadline passed first", &DictationPasteArbiter::recordDeadlineFired, Winner::local(Reason::softDeadline)},
    {"Escape pressed first", &DictationPasteArbiter::recordEscPressed, Winner::local(Reason::escPressed)},
    {"cloud step failed first", &DictationPasteArbiter::recordCloudFailed, Winner::local(Reason::cloudFailed)},
};

} // namespace

TEST(DictationPasteArbiterTests, TheFirstEventDecidesAndEveryLaterOneIsIgnored)
{
    for (const auto& first : events) {
        SCOPED_TRACE(first.reason);
        DictationPasteArbiter arbiter;
        EXPECT_EQ(arbiter.decidedWinner(), std::nullopt);
        EXPECT_TRUE((arbiter.*first.event)());
        // The inner loop covers the first event too, so repeating the deciding event must also
        // return false.
        for (const auto& later : events) {
            EXPECT_FALSE((arbiter.*later.event)()) << later.reason;
        }
        EXPECT_EQ(arbiter.decidedWinner(), first.winner);
    }
}

TEST(DictationPasteArbiterTests, OfConcurrentEventsExactlyOneWinsAndTheWinnerMatchesIt)
{
    for (int round = 0; round < 200; ++round) {
        DictationPasteArbiter arbiter;
        std::atomic<int> winners{0};
        std::vector<std::jthread> threads;
        // Each thread writes its own slot of the presized vector, so no lock is needed.
        std::vector<std::optional<Winner>> won(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            threads.emplace_back([&, i] {
                if ((arbiter.*events[i].event)()) {
                    ++winners;
                    won[i] = events[i].winner;
                }
            });
        }
        // Destroying a std::jthread joins it, so the counter and slots are complete before they
        // are read.
        threads.clear();
        ASSERT_EQ(winners.load(), 1);
        for (const auto& winner : won) {
            if (winner) {
                EXPECT_EQ(arbiter.decidedWinner(), winner);
            }
        }
    }
}
