#include "HistoryScreenFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellStorage/HistoryBackup.hpp"
#include "TestSupport/Gate.hpp"
#include "TestSupport/TestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace tarnwell::test {
namespace {

using testing::makeRecord;

// Runs work on `pool` and opens `gate` once the first work has run.
struct RunSignalling : platform::Executor {
    explicit RunSignalling(platform::Executor& pool) : pool(pool) {}
    void post(Work work) override
    {
        pool.post([this, work = std::move(work)] {
            work();
            gate.open();
        });
    }
    platform::Executor& pool;
    testsupport::Gate gate;
};

TEST(HistoryScreenTest, LoadingRunsOnThePoolAndListsNewestFirst)
{
    HistoryFixture f;
    f.store({makeRecord("old"), makeRecord("middle"), makeRecord("new")});

    f.model->appear();
    f.main.runUntilIdle();
    EXPECT_TRUE(f.model->isLoading.get()) << "the main executor alone cannot finish a load";
    EXPECT_GT(f.pool.pending(), 0u) << "the records are read on the pool";
    EXPECT_EQ(f.model->list.get().size(), 0u);

    f.settle();
    EXPECT_FALSE(f.model->isLoading.get());
    EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"new", "middle", "old"}));
}

TEST(HistoryScreenTest, SearchMatchesDisplayTextOnlyAndCaselessly)
{
    HistoryFixture f;
    TranscriptionRecord emptyCorrection = withText("empty-correction", "words here");
    emptyCorrection.correctedText = "";
    f.store({
        withText("plain", "Hello there"),
        withText("cleaned", "rawonly word", "Cleaned text"),
        withText("german", "Die Straße ist lang"),
        withText("russian", "Привет мир"),
        withText("spaced", "two words"),
        withText("single", "oneword"),
        emptyCorrection,
    });
    f.open();

    struct Row {
        const char* why;
        std::string query;
        std::vector<std::string> ids; // newest first
    };
    const Row rows[] = {
        {"upper case finds lower case", "HELLO", {"plain"}},
        {"a word only in rawText of a cleaned record is not found", "rawonly", {}},
        {"the cleaned text is what is searched", "cleaned", {"cleaned"}},
        {"full case folding: SS matches ß", "STRASSE", {"german"}},
        {"caseless beyond ASCII", "ПРИВЕТ", {"russian"}},
        {"a space is a search text like any other", " ", {"spaced", "russian", "german", "cleaned", "plain"}},
        {"an empty correction hides the raw words", "words", {"spaced"}},
        {"the empty text shows everything",
         "",
         {"empty-correction", "single", "spaced", "russian", "german", "cleaned", "plain"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        f.search(row.query);
        EXPECT_EQ(f.shownIds(), row.ids);
    }
}

TEST(HistoryScreenTest, TheSelectionSurvivesFilteringAndTheDetailKeepsItsStateAcrossReloads)
{
    HistoryFixture f;
    f.store({withText("a", "apple"), withText("b", "banana")});
    f.open();

    f.model->select("b");
    RecordDetailModel* shown = f.model->detail.get().get();
    ASSERT_NE(shown, nullptr);
    shown->editText = "typed";

    f.search("apple");
    EXPECT_EQ(f.model->detail.get(), nullptr) << "the hidden record's pane shows the placeholder";
    EXPECT_EQ(f.model->selectedRecordId.get(), "b");

    f.search("");
    ASSERT_NE(f.model->detail.get(), nullptr);
    EXPECT_EQ(f.model->detail.get()->record.get().id, "b");

    shown = f.model->detail.get().get();
    f.db->updateCorrection("b", "banana split");
    f.notifications.post(std::string(AppNotifications::recordsDidChange));
    f.settle();
    EXPECT_EQ(f.model->detail.get().get(), shown) << "the same record keeps its pane";
    EXPECT_EQ(shown->record.get().correctedText, "banana split");

    // A reload that changes nothing in it (another record's purge ended) leaves the pane as drawn:
    // a redraw would drop its buttons, and a press on Delete under way with them.
    int redrawn = 0;
    const auto redraws = shown->record.subscribe([&](const auto&) { ++redrawn; });
    f.notifications.post(std::string(AppNotifications::recordsDidChange));
    f.settle();
    EXPECT_EQ(redrawn, 0) << "the unchanged record was shown again";

    f.model->select("a");
    EXPECT_NE(f.model->detail.get().get(), shown) << "another record gets a fresh pane";
    EXPECT_EQ(f.model->detail.get()->editText.get(), "");
}

TEST(HistoryScreenTest, OnlyTheLatestKeystrokeAndTheLatestLoadAreShown)
{
    HistoryFixture f;
    f.store({withText("a", "alpha"), withText("ab", "abacus")});
    f.open();
    std::vector<std::string> shownTexts;
    auto watch = f.model->list.subscribe([&](const HistoryList& list) { shownTexts.push_back(list.searchText()); });

    f.model->setSearchText("a");
    f.model->setSearchText("ab");
    f.settle();
    EXPECT_EQ(shownTexts, std::vector<std::string>{"ab"}) << "a result for an outdated text is never shown";
    EXPECT_EQ(f.shownIds(), std::vector<std::string>{"ab"});

    // A reload made for one text while the user typed another is filtered again for the new one.
    f.store({withText("abc", "abcdef")});
    f.model->loadRecords();
    f.model->setSearchText("abc");
    f.settle();
    EXPECT_EQ(f.shownIds(), std::vector<std::string>{"abc"});
}

TEST(HistoryScreenTest, AFailedLoadKeepsTheListAndSaysSoOnStandardOutput)
{
    HistoryFixture f;
    f.store({makeRecord("kept")});
    f.open();
    platform::DatabasePool(f.db->path()).write([](platform::Database& database) {
        database.execute("ALTER TABLE transcriptionRecord RENAME TO gone");
    });

    platform::ConsoleCapture console;
    f.notifications.post(std::string(AppNotifications::recordsDidChange));
    f.settle();

    EXPECT_TRUE(console.contains("[History] Load error: ")) << ::testing::PrintToString(console.lines());
    EXPECT_EQ(f.shownIds(), std::vector<std::string>{"kept"});
    EXPECT_FALSE(f.model->isLoading.get());
}

TEST(HistoryScreenTest, DeleteSetsTheRecordingAsideFirstAndKeepsBothWhenTheRowStays)
{
    struct Row {
        const char* why;
        std::function<void(HistoryFixture&)> fault;
        bool rowStays;
        bool recordingStays;
        std::optional<std::string> reason; // in "Failed to delete record: <reason>"
    };
    const Row rows[] = {
        {"a delete removes both and reloads", [](HistoryFixture&) {}, false, false, std::nullopt},
        {"a refused row delete puts back the recording the retries need",
         [](HistoryFixture& f) { f.refuse("DELETE"); }, true, true, "refused by test"},
        {"a recording that cannot be set aside, its place taken by a file: the row is not deleted either",
         [](HistoryFixture&) {
             testsupport::writeFile(AudioStorage::audioDir().parent_path() / ".recordings-being-deleted", "a file");
         },
         true, true, "Not a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        HistoryFixture f;
        f.store({makeRecord("keep"), makeRecord("gone")});
        const std::vector<std::uint8_t> wav = AudioStorage::samplesToWAV(std::vector<float>(160, 0.1f), 16'000);
        ASSERT_TRUE(AudioStorage::writeRecording("gone", wav));
        f.open();
        f.model->select("gone");
        row.fault(f);

        platform::LogCapture log;
        f.detail().remove();
        f.settle();

        EXPECT_EQ(std::filesystem::exists(*AudioStorage::audioFile("gone")), row.recordingStays);
        EXPECT_TRUE(AudioStorage::recordingsSetAside().empty()) << "nothing is left for the next start to delete";
        const auto ids = f.shownIds();
        EXPECT_EQ(std::find(ids.begin(), ids.end(), "gone") != ids.end(), row.rowStays);
        EXPECT_EQ(testsupport::filesHolding(f.root.path(), makeRecord("gone").rawText).empty(), !row.rowStays)
            << "a deleted record's text is left in the history's log";
        if (row.reason) {
            ASSERT_NE(f.model->detail.get(), nullptr);
            const auto& shown = f.model->detail.get()->errorMessage.get();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->rfind("Failed to delete record: ", 0), 0u) << *shown;
            EXPECT_NE(shown->find(*row.reason), std::string::npos) << *shown;
            EXPECT_TRUE(log.contains("[History] Failed to delete record gone: "));
            f.model->detail.get()->dismissError();
            EXPECT_FALSE(f.model->detail.get()->errorMessage.get());
        } else {
            EXPECT_EQ(f.model->detail.get(), nullptr) << "the pane falls back to the placeholder";
            EXPECT_EQ(f.model->selectedRecordId.get(), "gone");
        }
    }
}

// A reader holding the history's log keeps its copies from being removed: the window's thread
// deletes nothing itself, the row and the copies go on the pool. When the copies cannot go (the
// reader stays for longer than the purge's patience), the screen says that a copy is left until the
// next start, and that start removes it.
TEST(HistoryScreenTest, DeleteRemovesTheCopiesOnThePoolAndSaysWhenOneIsLeft)
{
    for (const bool readerHoldsTheLog : {false, true}) {
        SCOPED_TRACE(readerHoldsTheLog ? "a reader holds the log" : "nothing holds the log");
        HistoryFixture f;
        f.store({makeRecord("keep"), makeRecord("gone")});
        const std::string text = makeRecord("gone").rawText;
        f.open();
        f.model->select("gone");
        std::optional<platform::Database> reader;
        if (readerHoldsTheLog) {
            reader.emplace(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
            reader->execute("BEGIN");
            reader->fetchAll("SELECT id FROM transcriptionRecord");
        }

        platform::LogCapture log;
        f.detail().remove();
        f.main.runUntilIdle();
        EXPECT_NE(testsupport::filesHolding(f.root.path(), text), std::vector<std::string>{})
            << "the window's thread removed the copies";
        f.settlePurges();

        EXPECT_EQ(f.shownIds(), std::vector<std::string>{"keep"});
        EXPECT_EQ(f.model->copyLeftMessage.get(),
                  readerHoldsTheLog ? std::optional<std::string>(HistoryViewModel::copyLeftText) : std::nullopt);
        EXPECT_EQ(log.contains("[History] Record gone is deleted, but a copy of it is left on this device until the "
                               "next start: "),
                  readerHoldsTheLog);
        reader.reset();
        const DatabaseManager nextStart(f.db->path(), f.clock);
        EXPECT_EQ(testsupport::filesHolding(f.root.path(), text), std::vector<std::string>{})
            << "deleted text is readable in these files";
    }
}

// A History screen that reads `f`'s history and purges through `f`'s queue, as each visit to History
// makes one.
std::shared_ptr<HistoryViewModel> visit(HistoryFixture& f)
{
    auto model = HistoryViewModel::make({.db = f.db,
                                         .mainExecutor = f.main,
                                         .pool = f.pool,
                                         .notifications = f.notifications,
                                         .pasteboard = f.pasteboard,
                                         .purges = f.purges});
    model->appear();
    return model;
}

// Each visit to History makes a new screen: whichever was shown when a purge failed, every screen
// from then on says that a copy is left, for as long as the history file notes the purge and it is
// not under way again, and after a start that found it noted too.
TEST(HistoryScreenTest, TheCopyLeftNoticeFollowsTheNotedPurgeOnEveryScreen)
{
    const std::optional<std::string> notice(HistoryViewModel::copyLeftText);
    HistoryFixture f;
    f.store({makeRecord("keep"), makeRecord("gone")});
    f.open();
    f.model->select("gone");
    platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
    reader.execute("BEGIN");
    reader.fetchAll("SELECT id FROM transcriptionRecord");

    f.detail().remove();
    f.model.reset(); // the user went to Insights at once
    const auto whilePurging = visit(f);
    f.ScreenFixture::settle(); // its load, the purge still queued
    EXPECT_EQ(whilePurging->copyLeftMessage.get(), std::nullopt) << "said before the purge ended";
    f.settlePurges();
    EXPECT_EQ(whilePurging->copyLeftMessage.get(), notice) << "a screen shown while the purge failed";
    const auto afterwards = visit(f);
    f.settle();
    EXPECT_EQ(afterwards->copyLeftMessage.get(), notice) << "a screen shown after the purge failed";

    HistoryFixture next;
    next.db = std::make_shared<DatabaseManager>(f.db->path(), f.clock); // a later start, its purge failing too
    reader.execute("ROLLBACK");
    const auto atStart = visit(next);
    next.settle();
    EXPECT_EQ(atStart->copyLeftMessage.get(), notice) << "a start whose purge failed";

    next.purges.purge(next.db, "gone");
    next.settle();
    EXPECT_EQ(atStart->copyLeftMessage.get(), std::nullopt) << "kept once the purge was done";
}

// A copy left by a purge that gave up is said for as long as it is left: the purge of a later
// deletion, waiting for the same reader, does not hide it.
TEST(HistoryScreenTest, ACopyLeftIsSaidWhileTheNextPurgeWaits)
{
    const std::optional<std::string> notice(HistoryViewModel::copyLeftText);
    HistoryFixture f;
    f.store({makeRecord("keep"), makeRecord("first"), makeRecord("second")});
    f.open();
    platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
    reader.execute("BEGIN");
    reader.fetchAll("SELECT id FROM transcriptionRecord");
    f.model->select("first");
    f.detail().remove();
    f.settlePurges();
    ASSERT_EQ(f.model->copyLeftMessage.get(), notice);

    f.model->select("second");
    f.detail().remove();
    f.settle(); // the purge met the reader; its next try waits on the manual clock
    ASSERT_FALSE(f.purges.idle());
    EXPECT_EQ(f.shownIds(), std::vector<std::string>{"keep"});
    EXPECT_EQ(f.model->copyLeftMessage.get(), notice) << "hidden while another purge waits";
    f.settlePurges();
    EXPECT_EQ(f.model->copyLeftMessage.get(), notice);
}

// A purge that is done never shows the notice, not even for a moment: a load that read the purge
// still noted, and ends after it was done, leaves the notice to the reload that end brings.
TEST(HistoryScreenTest, APurgeDoneNeverShowsTheNotice)
{
    HistoryFixture f;
    f.store({makeRecord("keep"), makeRecord("gone")});
    f.open();
    std::vector<std::optional<std::string>> shown;
    const auto subscription = f.model->copyLeftMessage.subscribe(
        [&](const std::optional<std::string>& message) { shown.push_back(message); });
    f.model->select("gone");
    f.detail().remove();
    f.settlePurges();

    EXPECT_TRUE(f.db->recordsWithPurgesDue().empty());
    EXPECT_FALSE(shown.empty()) << "no load ended";
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::optional<std::string>(HistoryViewModel::copyLeftText)), 0);
}

// A purge counts as pending from its deletion's hold to its end, queued behind another, tried, or
// waiting for its next try; each end is counted before it is posted, so that a load can tell that
// one ended while it read.
TEST(HistoryScreenTest, APurgeIsPendingFromItsDeletionsHoldToItsEnd)
{
    ScreenFixture f;
    f.store({makeRecord("first"), makeRecord("second")});
    std::optional<platform::Database> reader(std::in_place, f.db->path(), platform::Database::OpenMode::readOnly,
                                             std::chrono::milliseconds(0));
    reader->execute("BEGIN");
    reader->fetchAll("SELECT id FROM transcriptionRecord");
    platform::ManualExecutor purging;
    RecordPurgeQueue purges(purging, f.clock, f.notifications);
    std::vector<std::uint64_t> endedAsPosted;
    const auto observation =
        f.notifications.addObserver(std::string(RecordPurgeQueue::purgeDidEnd), [&](const platform::Notification&) {
            endedAsPosted.push_back(purges.endedCount());
        });

    RecordPurgeQueue::DeletionHold hold = purges.holdForDeletion("first");
    EXPECT_TRUE(purges.pending("first")) << "held for its deletion";
    EXPECT_FALSE(purges.pending("second"));
    f.db->deleteRecord("first");
    f.db->deleteRecord("second");
    purges.purge(f.db, "first");
    hold.reset();
    purges.purge(f.db, "second");
    EXPECT_TRUE(purges.pending("first")) << "begun";
    EXPECT_TRUE(purges.pending("second")) << "queued";
    purging.runUntilIdle();
    EXPECT_TRUE(purges.pending("first")) << "waiting for its next try";
    EXPECT_EQ(purges.endedCount(), 0u);

    reader.reset();
    f.clock.advance(RecordPurgeQueue::retryInterval);
    purging.runUntilIdle();
    EXPECT_FALSE(purges.pending("first"));
    EXPECT_FALSE(purges.pending("second"));
    EXPECT_EQ(endedAsPosted, (std::vector<std::uint64_t>{1, 2}));
}

// Records deleted one right after the other, with three start-up backups: the queue purges them one
// after the other on a pool with a thread for each. Side by side, each would find the backups and the
// log busy with another, and a backup or the log would be given up. Every backup stays, no copy is
// left, no deleted text is in any file. Each round races them afresh.
TEST(HistoryScreenTest, DeletesInARowArePurgedOneAfterTheOther)
{
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScreenFixture f;
        const std::vector<std::string> deleted = {"first", "second", "third", "fourth"};
        std::vector<TranscriptionRecord> records = {withText("keep", "words kept")};
        for (const std::string& id : deleted) {
            records.push_back(withText(id, id + " secret words"));
        }
        f.store(records);
        for (std::size_t start = 0; start < HistoryBackup::keptCount; ++start) {
            f.clock.advance(std::chrono::seconds(1));
            const DatabaseManager opening(f.db->path(), f.clock);
        }
        for (const std::string& id : deleted) {
            f.db->deleteRecord(id);
        }

        platform::LogCapture log;
        testsupport::Gate ended;
        std::atomic<std::size_t> purged{0};
        const auto observation = f.notifications.addObserver(
            std::string(RecordPurgeQueue::purgeDidEnd), [&](const platform::Notification&) {
                if (++purged == deleted.size()) {
                    ended.open();
                }
            });
        platform::ThreadPool pool(deleted.size());
        {
            RecordPurgeQueue purges(pool, platform::SystemClock::shared(), f.notifications);
            for (const std::string& id : deleted) {
                purges.purge(f.db, id);
            }
            ended.wait();
        }

        std::size_t backups = 0;
        for ([[maybe_unused]] const auto& backup : std::filesystem::directory_iterator(f.root / "backups")) {
            ++backups;
        }
        EXPECT_EQ(backups, HistoryBackup::keptCount) << "a busy backup was removed";
        EXPECT_FALSE(log.contains("a copy of it is left")) << "a purge gave up on a copy";
        for (const std::string& id : deleted) {
            EXPECT_EQ(testsupport::filesHolding(f.root.path(), id + " secret words"), std::vector<std::string>{});
        }
        EXPECT_TRUE(f.db->recordsWithPurgesDue().empty());
    }
}

// The application's end ends a purge waiting for its next try, saying so before it returns, and
// skips those not begun: the history file keeps both noted for the next start. The queue goes once
// the first try has met the reader, however late the pool's thread got to it.
TEST(HistoryScreenTest, TheQueueGoingEndsThePurgeWaitingForItsNextTryAndLeavesTheRestNoted)
{
    ScreenFixture f;
    f.store({makeRecord("first"), makeRecord("second")});
    platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
    reader.execute("BEGIN");
    reader.fetchAll("SELECT id FROM transcriptionRecord");
    f.db->deleteRecord("first");
    f.db->deleteRecord("second");

    platform::LogCapture log;
    auto pool = std::make_unique<platform::ThreadPool>(1);
    RunSignalling tried(*pool);
    {
        RecordPurgeQueue purges(tried, f.clock, f.notifications);
        purges.purge(f.db, "first");
        purges.purge(f.db, "second");
        tried.gate.wait(); // the first met the reader; its next try waits on the manual clock
        EXPECT_FALSE(purges.idle());
        EXPECT_FALSE(log.contains("[History] Record first")) << "given up before its patience ran out";
    }
    EXPECT_TRUE(log.contains("[History] Record first is deleted, but a copy of it is left on this device"))
        << "the end did not end the purge waiting for its next try";
    reader.execute("ROLLBACK");
    f.clock.advance(RecordPurgeQueue::patience); // the next try would be due now
    pool.reset();                                // runs what is left
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) { return message.starts_with("[History] Record first"); }),
              1)
        << "the purge was tried again after the end";
    EXPECT_FALSE(log.contains("[History] Record second")) << "a purge began after the end";
    EXPECT_FALSE(f.db->recordsWithPurgesDue().empty());
}

// The application's end frees the purge queue while a History load may still wait on the shared
// pool, whose threads outlive it: the load's work on the pool never reaches the queue.
TEST(HistoryScreenTest, ALoadLeftOnThePoolAtTheEndOutlivesThePurgeQueue)
{
    ScreenFixture f;
    f.store({makeRecord("kept")});
    platform::ManualExecutor purging;
    auto purges = std::make_unique<RecordPurgeQueue>(purging, f.clock, f.notifications);
    auto model = HistoryViewModel::make({.db = f.db,
                                         .mainExecutor = f.main,
                                         .pool = f.pool,
                                         .notifications = f.notifications,
                                         .pasteboard = f.pasteboard,
                                         .purges = *purges});
    model->appear();
    f.main.runUntilIdle();
    ASSERT_GT(f.pool.pending(), 0u) << "no load waits on the pool";

    model.reset(); // the window goes at the end, cancelling its load
    purges.reset();
    // The shared pool runs it still; under ASan a use of the queue there is a use after free.
    EXPECT_EQ(f.pool.runUntilIdle(), 1u);
    f.main.runUntilIdle(); // the cancelled load ends
}

TEST(HistoryScreenTest, ConfirmAndCorrectWriteTheRecordAndDecideTheOkButton)
{
    HistoryFixture f;
    TranscriptionRecord swipe = withText("swipe", "low confidence words");
    swipe.confidenceLevel = "swipe";
    swipe.formattedText = "Low confidence words.";
    swipe.syncStatus = SyncStatus::uploaded;
    f.store({swipe});
    f.open();
    f.model->select("swipe");
    EXPECT_TRUE(RecordPresentation::offersConfirm(f.detail().record.get()));

    f.clock.advance(std::chrono::seconds(5));
    f.detail().confirm();
    f.settle();
    const TranscriptionRecord confirmed = f.detail().record.get();
    EXPECT_EQ(confirmed.label, "accepted");
    EXPECT_EQ(confirmed.syncStatus, SyncStatus::needsUpload) << "a confirmation goes up with the next upload";
    EXPECT_EQ(confirmed.updatedAt, testing::at(std::chrono::seconds(5)));
    EXPECT_TRUE(RecordPresentation::offersConfirm(confirmed)) << "OK stays after being pressed";

    f.detail().edit();
    EXPECT_TRUE(f.detail().isEditing.get());
    EXPECT_EQ(f.detail().editText.get(), "low confidence words") << "Edit starts from displayText, not bodyText";
    f.detail().editText = "";
    f.detail().saveEdit();
    f.settle();
    const TranscriptionRecord corrected = f.detail().record.get();
    EXPECT_FALSE(f.detail().isEditing.get());
    EXPECT_EQ(corrected.correctedText, "") << "an empty correction is stored as typed";
    EXPECT_EQ(corrected.label, "corrected");
    EXPECT_FALSE(RecordPresentation::offersConfirm(corrected));
    EXPECT_EQ(corrected.displayText(), "");
    EXPECT_EQ(RecordPresentation::bodyText(corrected), "Low confidence words.") << "falls back to formattedText";
}

TEST(HistoryScreenTest, FailedWritesShowTheirAlertAndKeepTheSheet)
{
    HistoryFixture f;
    TranscriptionRecord swipe = makeRecord("r");
    swipe.confidenceLevel = "swipe";
    f.store({swipe});
    f.open();
    f.model->select("r");
    f.refuse("UPDATE");
    platform::LogCapture log;

    f.detail().confirm();
    ASSERT_TRUE(f.detail().errorMessage.get());
    EXPECT_EQ(f.detail().errorMessage.get()->rfind("Failed to mark as accepted: ", 0), 0u);
    EXPECT_TRUE(log.contains("[History] Failed to mark accepted for record r: "));
    f.detail().dismissError();

    f.detail().edit();
    f.detail().editText = "typed text";
    f.detail().saveEdit();
    ASSERT_TRUE(f.detail().errorMessage.get());
    EXPECT_EQ(f.detail().errorMessage.get()->rfind("Failed to save correction: ", 0), 0u);
    EXPECT_TRUE(log.contains("[History] Failed to save correction for record r: "));
    EXPECT_TRUE(f.detail().isEditing.get()) << "the sheet stays open";
    EXPECT_EQ(f.detail().editText.get(), "typed text");

    f.detail().cancelEdit();
    EXPECT_FALSE(f.detail().isEditing.get());
    EXPECT_EQ(f.detail().editText.get(), "typed text") << "Cancel writes nothing and keeps the text";
    EXPECT_EQ(f.db->fetchAll().front().correctedText, std::nullopt);
}

TEST(HistoryScreenTest, CopyPutsTheBodyTextOnThePasteboard)
{
    HistoryFixture f;
    TranscriptionRecord both = withText("both", "raw", "clean");
    both.correctedText = "corrected";
    both.formattedText = "Formatted.";
    f.store({both});
    f.open();
    f.model->select("both");
    f.pasteboard.setString("previous");

    f.detail().copy();
    EXPECT_EQ(f.pasteboard.string(), "corrected");
}

TEST(HistoryScreenTest, RecordPresentationRules)
{
    struct Body {
        const char* why;
        std::optional<std::string> corrected;
        std::optional<std::string> formatted;
        std::optional<std::string> groqNormalized;
        std::string body;
        std::string title;
    };
    const Body bodies[] = {
        {"a correction wins, under a Formatted title", "fixed", "Formatted.", "clean", "fixed", "Formatted"},
        {"an empty correction falls back to the formatted text", "", "Formatted.", "clean", "Formatted.", "Formatted"},
        {"an empty formatted text falls back to displayText", std::nullopt, "", "clean", "clean", "Text"},
        {"an empty correction with nothing else shows the empty correction", "", std::nullopt, std::nullopt, "",
         "Text"},
    };
    for (const Body& row : bodies) {
        SCOPED_TRACE(row.why);
        TranscriptionRecord record = withText("r", "raw", row.groqNormalized);
        record.correctedText = row.corrected;
        record.formattedText = row.formatted;
        EXPECT_EQ(RecordPresentation::bodyText(record), row.body);
        EXPECT_EQ(RecordPresentation::bodySectionTitle(record), row.title);
    }

    struct Offer {
        const char* why;
        std::string level;
        std::string label;
        bool offered;
    };
    const Offer offers[] = {
        {"a swipe still accepted asks for OK", "swipe", "accepted", true},
        {"a corrected swipe does not", "swipe", "corrected", false},
        {"a soft result does not", "soft", "accepted", false},
    };
    for (const Offer& row : offers) {
        SCOPED_TRACE(row.why);
        TranscriptionRecord record = makeRecord("r");
        record.confidenceLevel = row.level;
        record.label = row.label;
        EXPECT_EQ(RecordPresentation::offersConfirm(record), row.offered);
    }

    using Dot = RecordPresentation::ConfidenceDot;
    struct Confidence {
        const char* why;
        double value;
        Dot dot;
    };
    const Confidence dots[] = {
        {"0.75 is green", 0.75, Dot::green},          {"just below 0.75 is orange", 0.7499, Dot::orange},
        {"0.6 is orange", 0.6, Dot::orange},          {"just below 0.6 is red", 0.5999, Dot::red},
        {"no number is red", std::nan(""), Dot::red},
    };
    for (const Confidence& row : dots) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(RecordPresentation::confidenceDot(row.value), row.dot);
    }
}

} // namespace
} // namespace tarnwell::test

namespace tarnwell::test {
namespace {

TEST(HistoryScreenTest, ARecordingNothingTranscribedYetSaysSoInItsRow)
{
    struct Row {
        const char* why;
        std::string rawText;
        std::optional<std::string> correctedText;
        std::int64_t groqStatus;
        std::string shown;
        std::optional<std::string> failReason = std::nullopt;
    };
    const std::string waiting(RecordPresentation::awaitingTranscriptionText);
    const std::string nothingHeard(RecordPresentation::nothingHeardText);
    const Row rows[] = {
        {"kept for the cloud retry", "", {}, GroqStatus::pending, waiting},
        {"a retry already failed once", "", {}, GroqStatus::failed, waiting},
        {"a local text is shown while the cloud is outstanding", "local words", {}, GroqStatus::pending, "local words"},
        {"a text the user cleared stays empty", "", "", GroqStatus::pending, ""},
        {"the cloud gave up: nothing more will come", "", {}, GroqStatus::abandoned, "", "wav file missing"},
        {"the cloud heard nothing: final, and said", "", {}, GroqStatus::abandoned, nothingHeard, "nothing heard"},
        {"heard nothing, but a local text", "local words", {}, GroqStatus::abandoned, "local words", "nothing heard"},
        {"heard nothing, then the user wrote a text", "", "typed", GroqStatus::abandoned, "typed", "nothing heard"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TranscriptionRecord record = testing::makeRecord("r");
        record.rawText = row.rawText;
        record.correctedText = row.correctedText;
        record.groqStatus = row.groqStatus;
        record.groqFailReason = row.failReason;
        EXPECT_EQ(RecordPresentation::rowText(record), row.shown);
    }
}

// A record without text is never uploaded: its detail says so rather than "Pending" for ever.
TEST(HistoryScreenTest, TheSyncLineSaysWhenARecordWillNeverBeUploaded)
{
    struct Row {
        const char* why;
        std::string rawText;
        std::optional<std::string> cleaned;
        std::optional<std::string> correctedText;
        std::int64_t groqStatus;
        std::int64_t syncStatus;
        std::string_view shown;
    };
    const std::string_view never = RecordPresentation::neverUploadedText;
    const Row rows[] = {
        {"uploaded", "words", {}, {}, GroqStatus::pending, SyncStatus::uploaded, "Synced"},
        {"a text waits for the next upload",
         "",
         "Words.",
         {},
         GroqStatus::normalized,
         SyncStatus::needsUpload,
         "Pending"},
        {"kept for the cloud: goes up once transcribed",
         "",
         {},
         {},
         GroqStatus::pending,
         SyncStatus::needsUpload,
         "Pending"},
        {"nothing was heard", "", {}, {}, GroqStatus::abandoned, SyncStatus::needsUpload, never},
        {"the cloud cleaned it to nothing", "", "", {}, GroqStatus::normalized, SyncStatus::needsUpload, never},
        {"nothing heard, then the user wrote a text",
         "",
         {},
         "typed",
         GroqStatus::abandoned,
         SyncStatus::needsUpload,
         "Pending"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TranscriptionRecord record = testing::makeRecord("r");
        record.rawText = row.rawText;
        record.groqNormalizedText = row.cleaned;
        record.correctedText = row.correctedText;
        record.groqStatus = row.groqStatus;
        record.syncStatus = row.syncStatus;
        EXPECT_EQ(RecordPresentation::syncText(record), row.shown);
    }
}

} // namespace
} // namespace tarnwell::test
