/*
 * Drives the upload of pending records against a fake service, with a clock and a main executor
 * that the test moves by hand. Records are stored with sync status 0, a pass is started directly
 * or through the debounce, and the test then compares the batches the service received with the
 * status left in the database, where 2 means uploaded. For overlaps, a gate put in `hold` before
 * the pass keeps its request unanswered while the test edits, deletes or adds records, and opening
 * it lets the pass finish.
 */
#include "TarnwellMac/tests/Shell/HistoryFixture.hpp"
#include "TarnwellMac/tests/Shell/ShellFixture.hpp"

#include "TarnwellMac/App/RecordUpload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwell::test {
namespace {

struct UploadFixture : HistoryFixture {
    bool uploadEnabled = true;
    // The lambda reads the switch through `this` at each call, so a test can flip it after
    // construction. The fixture must therefore stay where it was built: a copy's upload would go
    // on asking the old object.
    std::shared_ptr<RecordUpload> upload = RecordUpload::make(
        {.mainExecutor = main, .clock = clock, .isHistoryUploadEnabled = [this] { return uploadEnabled; }});

    // Until this call a pass has no history to read and ends silently.
    UploadFixture() { upload->attach(db, uploader); }

    void storePending(std::initializer_list<const char*> ids)
    {
        for (const char* id : ids) {
            store(record(id));
        }
    }
    // The record must exist, since the lookup is dereferenced unchecked; for a deleted one, ask
    // stored() itself.
    std::int64_t syncStatus(const std::string& id) const { return stored(id)->syncStatus; }
    // Lets the debounce timers fire.
    void advance(platform::Clock::Duration duration)
    {
        // Work already queued has to run first, so that its timers are set from the present time.
        // Moving the clock before that would make them count from the later time and fire too
        // late.
        main.runUntilIdle();
        clock.advance(duration);
        main.runUntilIdle();
    }
    // Waits for the upload a fired timer started, until it has marked `id`.
    void waitUntilUploaded(const std::string& id)
    {
        // The answer comes over HTTP from outside the main executor, so running that until idle
        // could stop before the mark is made.
        main.runUntil([&] { return syncStatus(id) == 2; });
    }
};

TEST(RecordUploadTest, APassSendsEveryPendingRecordOnceAndMarksThemUploaded)
{
    UploadFixture f;
    f.storePending({"a", "b", "c"});
    auto done = f.record("done");
    // Already uploaded when stored: a batch of three rather than four shows that the pass leaves
    // it out.
    done.syncStatus = 2;
    f.store(done);
    Trace trace;

    f.run(f.upload->performAutoSync());

    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 3u);
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_EQ(f.syncStatus(id), 2) << id;
    }
    // The upload form: the cloud status always goes up, the local upload status never does.
    const auto& first = batches[0][0];
    EXPECT_EQ(first["groq_status"], 0);
    EXPECT_FALSE(first.contains("syncStatus") || first.contains("sync_status"));
    EXPECT_EQ(trace.count("[AutoSync] Synced 3 records"), 1);
}

// A dictation that failed everywhere keeps a record with no text until the retry pass fills it:
// the service would store it as a blank dictation.
TEST(RecordUploadTest, ARecordingNotTranscribedYetGoesUpOnlyOnceItHasText)
{
    UploadFixture f;
    f.storePending({"a"});
    auto kept = f.record("kept");
    kept.rawText.clear();
    f.store(kept);

    f.run(f.upload->performAutoSync());
    ASSERT_EQ(f.uploads().size(), 1u);
    ASSERT_EQ(f.uploads()[0].size(), 1u);
    EXPECT_EQ(f.uploads()[0][0]["id"], "a");
    EXPECT_EQ(f.syncStatus("kept"), 0);
    EXPECT_EQ(f.db->unsyncedCount(), 0) << "nothing Sync now could send";
    EXPECT_EQ(f.db->awaitingTranscriptionCount(), 1) << "still not on the service";

    f.run(f.upload->performAutoSync());
    // uploads() gathers the batches of the whole test, so an unchanged count means that this pass
    // sent nothing.
    EXPECT_EQ(f.uploads().size(), 1u) << "nothing to send while it has no text";

    f.db->updateGroqText("kept", "words at last");
    f.run(f.upload->performAutoSync());
    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), 1u);
    EXPECT_EQ(batches[1][0]["id"], "kept");
    EXPECT_EQ(batches[1][0]["groq_text"], "words at last");
    EXPECT_EQ(f.syncStatus("kept"), 2);
}

TEST(RecordUploadTest, TheSummaryNamesTheSkippedRecordsOnlyWhenThereAreAny)
{
    const struct {
        std::optional<std::int64_t> skipped;
        const char* line;
        const char* reason;
    } cases[] = {
        {std::nullopt, "[AutoSync] Synced 2 records", "the server said nothing of skipped records"},
        {0, "[AutoSync] Synced 2 records", "a skipped count of 0 is not worth a parenthesis"},
        {1, "[AutoSync] Synced 2 records (skipped 1 by LWW guard)", "one record kept by the server's newer copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        UploadFixture f;
        f.skipped = c.skipped;
        f.storePending({"a", "b"});
        Trace trace;
        f.run(f.upload->performAutoSync());
        const auto lines = trace.all();
        // Whole lines are compared here, because the plain summary is also the beginning of the
        // one with the parenthesis: a search for a fragment would accept both.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
    }
}

TEST(RecordUploadTest, NothingHappensWithoutWorkHistoryOrPermission)
{
    {
        SCOPED_TRACE("nothing pending: no request, no line");
        UploadFixture f;
        Trace trace;
        f.run(f.upload->performAutoSync());
        EXPECT_TRUE(f.service.requests().empty());
        EXPECT_EQ(trace.count("[AutoSync]"), 0);
    }
    {
        SCOPED_TRACE("the start-up has not opened the history yet: silent");
        UploadFixture f;
        f.storePending({"a"});
        // This one is never attached, while the fixture's history does hold a pending record, so
        // the silence cannot come from an empty queue.
        auto early = RecordUpload::make(
            {.mainExecutor = f.main, .clock = f.clock, .isHistoryUploadEnabled = [] { return true; }});
        Trace trace;
        f.run(early->performAutoSync());
        EXPECT_TRUE(f.service.requests().empty());
        EXPECT_EQ(trace.count("[AutoSync]"), 0);
    }
    {
        SCOPED_TRACE("upload switched off: the skip line, records stay pending");
        UploadFixture f;
        f.uploadEnabled = false;
        f.storePending({"a"});
        Trace trace;
        f.run(f.upload->performAutoSync());
        EXPECT_TRUE(f.service.requests().empty());
        EXPECT_EQ(trace.count("[AutoSync] Skipped — history upload disabled by user preference"), 1);
        EXPECT_EQ(f.syncStatus("a"), 0);
    }
}

TEST(RecordUploadTest, ARecordChangedDuringItsUploadStaysPendingAndGoesUpAgainWithItsNewText)
{
    UploadFixture f;
    f.storePending({"a", "b"});
    f.hold = std::make_shared<platform::HttpTestServer::Gate>();
    // Spawned rather than run to its end, because the pass cannot finish until the gate is opened
    // further down.
    auto pass = platform::spawn(f.main, f.upload->performAutoSync(), f.clock);
    f.main.runUntilIdle();
    // Once the request has arrived, the batch holds the old text of "b", so the edit below is sure
    // to come too late for it.
    f.service.waitForRequests(1);
    f.clock.advance(1s); // so that the edit's updatedAt differs from the one uploaded
    f.db->updateCorrection("b", "edited meanwhile");
    f.hold->open();
    f.main.runUntil([&] { return pass.isDone(); });

    // Marks are decided record by record: the edit of "b" does not hold back "a" from the same
    // batch.
    EXPECT_EQ(f.syncStatus("a"), 2);
    EXPECT_EQ(f.syncStatus("b"), 0);

    // With the gate gone, the second pass is answered at once.
    f.hold.reset();
    f.run(f.upload->performAutoSync());
    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), 1u);
    EXPECT_EQ(batches[1][0]["corrected_text"], "edited meanwhile");
    EXPECT_EQ(f.syncStatus("b"), 2);
}

TEST(RecordUploadTest, AFailedUploadMarksNothingAndAFailedMarkStopsThePassThere)
{
    {
        SCOPED_TRACE("the service refuses the upload");
        UploadFixture f;
        // Both paths refuse, so the failure is met whichever of them the uploader calls.
        f.service.route("POST", "/sync/upload", platform::HttpTestServer::Response{.status = 500, .body = "down"});
        f.service.route("POST", "/v1/sync/upload", platform::HttpTestServer::Response{.status = 500, .body = "down"});
        f.storePending({"a", "b"});
        Trace trace;
        f.run(f.upload->performAutoSync());
        EXPECT_EQ(f.syncStatus("a"), 0);
        EXPECT_EQ(f.syncStatus("b"), 0);
        EXPECT_EQ(trace.count("[AutoSync] Error: "), 1);
        EXPECT_EQ(trace.count("[AutoSync] Synced"), 0);
    }
    {
        SCOPED_TRACE("marking the third record fails");
        UploadFixture f;
        f.storePending({"r1", "r2", "r3", "r4", "r5"});
        // The trigger aborts just the status change of r3, so the upload itself succeeds and the
        // failure falls in the middle of the marking.
        f.execute("CREATE TRIGGER refuseMark BEFORE UPDATE OF syncStatus ON transcriptionRecord "
                  "WHEN NEW.id = 'r3' BEGIN SELECT RAISE(ABORT, 'disk refused the mark'); END;");
        Trace trace;
        f.run(f.upload->performAutoSync());

        // Marks follow the order the records went up in: those before r3 are marked, r3 and the
        // rest are left for the next pass.
        const auto batches = f.uploads();
        ASSERT_EQ(batches.size(), 1u);
        bool reachedFailure = false;
        // The sending order is taken from the batch, not assumed. Whether it went r1 to r5 or r5
        // to r1, the first two must be marked and, from r3 on, the rest must not.
        for (const auto& sent : batches[0]) {
            const std::string id = sent["id"];
            reachedFailure = reachedFailure || id == "r3";
            EXPECT_EQ(f.syncStatus(id), reachedFailure ? 0 : 2) << id;
        }
        // An ASSERT, because the next line uses the position of this entry as an index.
        ASSERT_EQ(trace.count("[AutoSync] Error: "), 1);
        EXPECT_NE(trace.all()[trace.indexOf("[AutoSync] Error: ")].find("disk refused the mark"), std::string::npos);
        EXPECT_EQ(trace.count("[AutoSync] Synced"), 0);
    }
}

TEST(RecordUploadTest, ABurstOfChangesGivesOneUploadFiveSecondsAfterTheLast)
{
    UploadFixture f;
    f.storePending({"a"});
    // Requests fall at 0 s to 9 s and the loop ends at 10 s. The last one is due at 14 s, so 4 s
    // less 1 ms stops just short of it and one more millisecond fires it.
    for (int change = 0; change < 10; ++change) {
        f.upload->scheduleDebouncedSync();
        f.advance(1s);
    }
    EXPECT_TRUE(f.uploads().empty());
    f.advance(4s - 1ms);
    EXPECT_TRUE(f.uploads().empty());
    f.advance(1ms);
    // The timer only starts the upload; the batch is counted once its answer has led to the mark.
    f.waitUntilUploaded("a");
    EXPECT_EQ(f.uploads().size(), 1u);
    // An hour is far beyond each of the ten deadlines, so a superseded timer that was still alive
    // would have fired by now.
    f.advance(1h);
    EXPECT_EQ(f.uploads().size(), 1u);

    // Changes every 4 s keep postponing it.
    f.store(f.record("b"));
    // Counted from the first of these, requests fall at 0, 4, 8, 12 and 16 s. The loop ends at 20
    // s, one second before the last one is due.
    for (int change = 0; change < 5; ++change) {
        f.upload->scheduleDebouncedSync();
        f.advance(4s);
    }
    EXPECT_EQ(f.uploads().size(), 1u);
    f.advance(1s);
    f.waitUntilUploaded("b");
    EXPECT_EQ(f.uploads().size(), 2u);
}

TEST(RecordUploadTest, ALaterRequestDoesNotCutShortAnUploadUnderWay)
{
    UploadFixture f;
    f.storePending({"a"});
    f.hold = std::make_shared<platform::HttpTestServer::Gate>();
    f.upload->scheduleDebouncedSync();
    f.main.runUntilIdle();
    f.clock.advance(5s);
    f.service.waitForRequests(1);

    f.upload->scheduleDebouncedSync(); // cancels the finished debounce, not the pass it started
    f.hold->open();
    f.main.runUntil([&] { return f.syncStatus("a") == 2; });
    EXPECT_EQ(f.syncStatus("a"), 2);
    // The second request's pass finds nothing left to send.
    f.advance(5s);
    EXPECT_EQ(f.uploads().size(), 1u);
}

TEST(RecordUploadTest, AnUploadWaitingBehindAHeldOneLeavesOutARecordDeletedMeanwhile)
{
    UploadFixture f;
    f.storePending({"a"});
    f.hold = std::make_shared<platform::HttpTestServer::Gate>();
    auto first = platform::spawn(f.main, f.upload->performAutoSync(), f.clock);
    f.main.runUntilIdle();
    f.service.waitForRequests(1);
    // Stored after the first request has arrived, so these two can appear in the second batch but
    // not in the first.
    f.storePending({"deleted", "kept"});
    auto second = platform::spawn(f.main, f.upload->performAutoSync(), f.clock);
    f.main.runUntilIdle(); // read and queued behind the held upload

    // The second pass has already read this record, so leaving it out takes another look at the
    // history once its turn comes.
    f.db->deleteRecord("deleted");
    f.hold->open();
    f.main.runUntil([&] { return first.isDone() && second.isDone(); });

    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 2u);
    std::vector<std::string> sent;
    for (const auto& record : batches[1]) {
        sent.push_back(record["id"]);
    }
    std::sort(sent.begin(), sent.end());
    // "a" goes up twice: the first upload was still unanswered when the second pass read the
    // pending records, so it was not marked yet.
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "kept"}));
    EXPECT_EQ(f.syncStatus("kept"), 2);
    // Marking the second batch must not bring the deleted record back.
    EXPECT_FALSE(f.stored("deleted").has_value());
}

TEST(RecordUploadTest, AConfidenceJsonCannotCarryGoesUpAsANumberInRange)
{
    const struct {
        double stored;
        double sent;
        const char* reason;
    } cases[] = {
        {0.42, 0.42, "an ordinary confidence goes up unchanged"},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, "NaN has no JSON form"},
        {std::numeric_limits<double>::infinity(), 0.0, "nor has infinity"},
        {-std::numeric_limits<double>::infinity(), 0.0, "nor has minus infinity"},
        {1.7, 1.0, "a confidence is at most 1"},
        {-0.2, 0.0, "and at least 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TranscriptionRecord record;
        record.confidence = c.stored;
        const auto sent = RecordUpload::uploadRecords({record});
        ASSERT_EQ(sent.size(), 1u);
        // Exact comparison fits here, since the limits 0 and 1 are exact and 0.42 passes through
        // untouched. A NaN that slipped through would fail, as it equals nothing.
        EXPECT_EQ(sent[0].confidence, c.sent);
    }

    // Through the real file and the wire: the body stays valid JSON with a number in it.
    UploadFixture f;
    auto infinite = f.record("inf");
    // SQLite stores NaN as NULL but keeps infinity, so this value reaches the upload from the file
    // as it was saved.
    infinite.confidence = std::numeric_limits<double>::infinity();
    f.store(infinite);
    f.run(f.upload->performAutoSync());
    const auto batches = f.uploads();
    ASSERT_EQ(batches.size(), 1u);
    // The JSON library writes a non-finite number as null, which this check tells apart from a
    // real 0.
    EXPECT_TRUE(batches[0][0]["confidence"].is_number());
    EXPECT_EQ(batches[0][0]["confidence"], 0.0);
}

} // namespace
} // namespace tarnwell::test
