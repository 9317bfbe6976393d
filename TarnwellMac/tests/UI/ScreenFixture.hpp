#pragma once

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabasePool.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwell::test {

// What the main-window screens run on in tests: a real history database in a private data root, a
// manual main executor and a manual pool (so a test sees which side ran what), a notification
// center and a pasteboard of their own.
struct ScreenFixture {
    platform::TemporaryDirectory root{"tarnwell-screens"};
    platform::Env::Override dataRoot{{{"TARNWELL_DATA_ROOT", root.path().string()}}};
    platform::ManualClock clock{testing::baseDate};
    platform::ManualExecutor main;
    platform::ManualExecutor pool;
    platform::NotificationCenter notifications;
    platform::InMemoryPasteboard pasteboard;
    std::shared_ptr<DatabaseManager> db =
        std::make_shared<DatabaseManager>((root.path() / "history.sqlite").string(), clock);

    // Runs both executors until neither has work.
    void settle()
    {
        while (main.runUntilIdle() + pool.runUntilIdle() > 0) {
        }
    }

    // Runs both executors, waiting for work that other threads (HTTP transfers) post, until `done`.
    void settleUntil(const std::function<bool()>& done)
    {
        while (true) {
            settle();
            if (done()) {
                return;
            }
            main.runUntil([&] { return done() || pool.pending() > 0; });
        }
    }

    // Stores records created one second apart, the first one oldest.
    void store(std::vector<TranscriptionRecord> records)
    {
        for (std::size_t index = 0; index < records.size(); ++index) {
            records[index].createdAt = testing::at(std::chrono::seconds(index));
            records[index].updatedAt = records[index].createdAt;
            db->save(records[index]);
        }
    }

    // Makes the next statements of `kind` (INSERT, UPDATE, DELETE) on the table fail, the way a
    // broken database would.
    void refuse(const std::string& kind)
    {
        platform::DatabasePool(db->path()).write([&](platform::Database& database) {
            database.execute("CREATE TRIGGER refuse_" + kind + " BEFORE " + kind +
                             " ON transcriptionRecord BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        });
    }
};

} // namespace tarnwell::test
