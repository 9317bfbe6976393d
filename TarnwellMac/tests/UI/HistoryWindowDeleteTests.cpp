// Deletions in the History window on the real Qt main loop, with its loads, deletions and purges on
// threads of a pool and the purges' retries on the system clock, as the application runs them:
// another program reading or writing the history never makes the window stand still, and a deletion
// or a dictation beside a purge waiting for a reader is written.
#include "HistoryScreenFixture.hpp"
#include "ScreenRendering.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TestSupport/TestFiles.hpp"

#include <QElapsedTimer>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// How soon an event queued behind a click must be handled for the window to count as answering.
constexpr std::chrono::milliseconds answeringLimit{100};
// Bounds on waits for what the pool's threads do; met in milliseconds unless something is wrong.
constexpr std::chrono::seconds workLimit{30};

// The History window over a real history file, as the application makes it.
struct LiveHistoryWindow {
    QApplication& application = screenApplication();
    platform::TemporaryDirectory root{"tarnwell-history-window"};
    platform::Env::Override dataRoot{{{"TARNWELL_DATA_ROOT", root.path().string()}}};
    std::shared_ptr<DatabaseManager> db = std::make_shared<DatabaseManager>((root.path() / "history.sqlite").string());
    platform::QtMainExecutor& main = platform::QtMainExecutor::open(application);
    platform::ThreadPool pool{4};
    platform::NotificationCenter notifications;
    platform::InMemoryPasteboard pasteboard;
    RecordPurgeQueue purges{pool, platform::SystemClock::shared(), notifications};
    std::shared_ptr<HistoryViewModel> model = HistoryViewModel::make({.db = db,
                                                                      .mainExecutor = main,
                                                                      .pool = pool,
                                                                      .notifications = notifications,
                                                                      .pasteboard = pasteboard,
                                                                      .purges = purges});
    std::optional<MacHistoryView> view;

    // Nothing queued for the window runs once the test's objects go.
    ~LiveHistoryWindow() { main.close(); }

    // Stores `records` and shows the window once it lists them.
    bool open(const std::vector<TranscriptionRecord>& records)
    {
        for (const TranscriptionRecord& record : records) {
            db->save(record);
        }
        view.emplace(model);
        return processUntil([&] { return rowCount() == static_cast<int>(records.size()); }, workLimit);
    }

    int rowCount() { return part<QListView>(*view, "records")->model()->rowCount(); }
    bool lists(const std::string& id) { return model->list.get().rowOf(id).has_value(); }

    // Chooses the row of `id` and clicks Delete, as a user does; returns how long an event queued
    // right behind the click waited to be handled.
    std::chrono::milliseconds deleteThroughTheWindow(const std::string& id)
    {
        auto* list = part<QListView>(*view, "records");
        list->setCurrentIndex(list->model()->index(static_cast<int>(*model->list.get().rowOf(id)), 0));
        QApplication::processEvents();
        QElapsedTimer sinceClick;
        sinceClick.start();
        part<QPushButton>(*view, "deleteButton")->click();
        std::optional<qint64> handledAfter;
        QMetaObject::invokeMethod(
            &application, [&] { handledAfter = sinceClick.elapsed(); }, Qt::QueuedConnection);
        processUntil([&] { return handledAfter.has_value(); }, workLimit);
        return std::chrono::milliseconds(handledAfter.value_or(sinceClick.elapsed()));
    }

    bool showsAnAlert() { return view->findChild<QMessageBox*>("errorAlert") != nullptr; }
};

// Another program reads the history and holds its log, and four records are deleted in a row: each
// purge waits for the reader holding nothing, so every deletion goes through at once, with no error
// and the window answering; a dictation saved meanwhile is kept. Once the reader goes, the purges
// finish: no deleted text is left in any file.
TEST(HistoryWindowTest, FourDeletesBesideAReaderOfTheLogLeaveTheWindowAnsweringAndKeepADictation)
{
    LiveHistoryWindow f;
    const std::vector<std::string> deleted = {"first", "second", "third", "fourth"};
    std::vector<TranscriptionRecord> records = {withText("keep", "words kept")};
    for (const std::string& id : deleted) {
        records.push_back(withText(id, id + " secret words"));
    }
    ASSERT_TRUE(f.open(records));
    std::optional<platform::Database> reader(std::in_place, f.db->path(), platform::Database::OpenMode::readOnly, 0ms);
    reader->execute("BEGIN");
    reader->fetchAll("SELECT id FROM transcriptionRecord");
    platform::LogCapture log;

    for (const std::string& id : deleted) {
        SCOPED_TRACE(id);
        EXPECT_LT(f.deleteThroughTheWindow(id), answeringLimit) << "the window stood still behind Delete";
        EXPECT_TRUE(processUntil([&] { return !f.lists(id) || f.showsAnAlert(); }, workLimit));
        ASSERT_FALSE(f.showsAnAlert()) << "an error window came up";
        EXPECT_FALSE(f.lists(id));
    }
    EXPECT_FALSE(f.purges.idle()) << "the purges did not wait for the reader";
    TranscriptionRecord dictation = withText("dictation", "words dictated meanwhile");
    f.db->save(dictation);

    reader.reset();
    EXPECT_TRUE(processUntil([&] { return f.purges.idle(); }, workLimit));
    EXPECT_FALSE(log.contains("Failed to delete record")) << ::testing::PrintToString(log.messages());
    EXPECT_FALSE(log.contains("a copy of it is left")) << ::testing::PrintToString(log.messages());
    for (const std::string& id : deleted) {
        EXPECT_EQ(testsupport::filesHolding(f.root.path(), id + " secret words"), std::vector<std::string>{});
    }
    std::vector<std::string> kept = f.db->recordIds();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"dictation", "keep"})) << "the dictation was lost";
}

// Another program writes to the history and holds its writer's lock: a Delete waits for it off the
// window's thread, so the window answers meanwhile, and the row goes once the lock is given back.
TEST(HistoryWindowTest, ADeleteWaitingForAnotherProgramsWriteLeavesTheWindowAnswering)
{
    LiveHistoryWindow f;
    ASSERT_TRUE(f.open({withText("keep", "words kept"), withText("gone", "words deleted")}));
    platform::Database writer(f.db->path(), platform::Database::OpenMode::readWrite, 0ms);
    writer.execute("BEGIN IMMEDIATE");

    EXPECT_LT(f.deleteThroughTheWindow("gone"), answeringLimit) << "the window stood still behind Delete";
    EXPECT_TRUE(f.lists("gone")) << "deleted under another program's write";
    writer.execute("ROLLBACK");

    EXPECT_TRUE(processUntil([&] { return !f.lists("gone") || f.showsAnAlert(); }, workLimit));
    EXPECT_FALSE(f.showsAnAlert()) << "an error window came up";
    EXPECT_FALSE(f.lists("gone"));
}

} // namespace
} // namespace tarnwell::test
