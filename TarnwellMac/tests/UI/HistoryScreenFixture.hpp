#pragma once

#include "ScreenFixture.hpp"

#include "TarnwellMac/UI/History/HistoryViewModel.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {

inline TranscriptionRecord withText(const std::string& id, std::string rawText,
                                    std::optional<std::string> groqNormalizedText = std::nullopt)
{
    TranscriptionRecord record = testing::makeRecord(id);
    record.rawText = std::move(rawText);
    record.groqNormalizedText = std::move(groqNormalizedText);
    return record;
}

struct HistoryFixture : ScreenFixture {
    // Where the purges run: apart from the loads, so that a test can run those alone.
    platform::ManualExecutor purging;
    RecordPurgeQueue purges{purging, clock, notifications};
    std::shared_ptr<HistoryViewModel> model = HistoryViewModel::make({.db = db,
                                                                      .mainExecutor = main,
                                                                      .pool = pool,
                                                                      .notifications = notifications,
                                                                      .pasteboard = pasteboard,
                                                                      .purges = purges});

    std::vector<std::string> shownIds() const
    {
        std::vector<std::string> ids;
        for (std::size_t row = 0; row < model->list.get().size(); ++row) {
            ids.push_back(model->list.get().at(row).id);
        }
        return ids;
    }

    // Runs the executors, the purges' included, until none has work.
    void settle()
    {
        while (main.runUntilIdle() + pool.runUntilIdle() + purging.runUntilIdle() > 0) {
        }
    }

    // settle(), moving the clock on a retry interval at a time while a purge waits for its next try,
    // until every purge has ended (done, or given up once its patience ran out).
    void settlePurges()
    {
        settle();
        while (!purges.idle()) {
            clock.advance(RecordPurgeQueue::retryInterval);
            settle();
        }
    }

    void open()
    {
        model->appear();
        settle();
    }

    void search(const std::string& text)
    {
        model->setSearchText(text);
        settle();
    }

    RecordDetailModel& detail()
    {
        EXPECT_NE(model->detail.get(), nullptr);
        return *model->detail.get();
    }
};

} // namespace tarnwell::test
