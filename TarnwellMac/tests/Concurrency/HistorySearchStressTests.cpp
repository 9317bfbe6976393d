/*
 * Races history searches and record-change notifications against the pool threads that serve them,
 * then checks the final list. A database of 3000 records backs one view model. The test thread
 * types texts and posts reloads, and it also runs the main executor by hand, so results are
 * applied only where the test lets them. It then waits for quiet, checks the rows and stops the
 * pool.
 */
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

// Keystrokes and reloads overlap with loads and scans still running on pool threads: whatever
// finishes late, the screen ends on the current text over the newest records.
TEST(HistorySearchStressTest, LateLoadsAndScansNeverWinOverTheCurrentText)
{
    platform::TemporaryDirectory root{"history-stress"};
    platform::ManualClock clock{testing::baseDate};
    auto db = std::make_shared<DatabaseManager>((root.path() / "history.sqlite").string(), clock);
    std::vector<TranscriptionRecord> records;
    for (int index = 0; index < 3000; ++index) {
        TranscriptionRecord record =
            testing::makeRecord("r" + std::to_string(index), testing::at(std::chrono::seconds(index)));
        // Indexes 0, 3, ... 2997 become alpha records, 1000 in all; the other 2000 start with
        // gamma.
        record.rawText = index % 3 == 0 ? "alpha beta " + std::to_string(index) : "gamma " + std::to_string(index);
        records.push_back(record);
    }
    db->insertPulled(records);

    platform::ManualExecutor main;
    auto pool = std::make_unique<platform::ThreadPool>(4);
    platform::NotificationCenter notifications;
    platform::InMemoryPasteboard pasteboard;
    RecordPurgeQueue purges(*pool, clock, notifications);
    auto model = HistoryViewModel::make({.db = db,
                                         .mainExecutor = main,
                                         .pool = *pool,
                                         .notifications = notifications,
                                         .pasteboard = pasteboard,
                                         .purges = purges});
    model->appear();

    const std::vector<std::string> typed = {"a", "al", "alp", "alpha", "alpha b", "g", "ga", "", "gam", "alpha"};
    for (int round = 0; round < 20; ++round) {
        for (const std::string& text : typed) {
            model->setSearchText(text);
            // One task per keystroke, not a full drain, so results for earlier texts can still be
            // queued when the next text is set.
            main.runOne();
        }
        notifications.post(std::string(AppNotifications::recordsDidChange));
    }
    // Idle loading alone could be a gap between two reloads, so the text, the full snapshot and an
    // empty executor queue must hold together.
    main.runUntil([&] {
        return !model->isLoading.get() && model->list.get().searchText() == "alpha" &&
               model->list.get().snapshot()->records.size() == 3000 && main.pending() == 0;
    });

    // The count catches missing or extra rows; the loop catches gamma rows left by a late scan for
    // another text.
    EXPECT_EQ(model->list.get().size(), 1000u);
    for (std::size_t row = 0; row < model->list.get().size(); ++row) {
        ASSERT_EQ(model->list.get().at(row).displayText().rfind("alpha", 0), 0u);
    }
    // Scans still running finish into the main executor, which then lets their tasks end.
    pool.reset();
    main.runUntilIdle();
}

} // namespace
} // namespace tarnwell
