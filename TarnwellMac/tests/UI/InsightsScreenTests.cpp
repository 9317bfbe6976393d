/*
 * Drives the insights view model against a history database and an HTTP server on loopback, and
 * checks both what the model publishes and which requests reached the server. A test routes its
 * answers first, starts a load, a check or an upload, and then waits for a state that can hold
 * only once the answer was taken in. The table tests build a fresh fixture for every row, so that
 * neither records, recorded requests nor answer counts carry over. Where the order of events is
 * the point, a test runs just the main executor, or holds an answer back at a gate.
 */
#include "InsightsScreenFixture.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "TarnwellMac/UI/Settings/AccountViewModel.hpp"
#include "TarnwellMac/UI/Stats/InsightsText.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tarnwell::test {
namespace {

using testing::makeRecord;

TEST(InsightsScreenTest, ActivityCardsReadTheHistory)
{
    // One history and the four cards it must give. The corrected and uploaded numbers count
    // records from the front, so the same record can be both.
    struct Row {
        const char* why;
        std::vector<double> confidences;
        int corrected;
        int uploaded;
        std::array<std::string, 4> cards; // total, average, corrections, unsynced
    };
    // The second history by numbers: 87.6 is cut to 87%, 1 corrected of 8 is 12.5%, and 8 less 3
    // uploaded leaves 5 unsynced.
    const Row rows[] = {
        {"an empty history", {}, 0, 0, {"0", "0%", "0.0%", "0"}},
        {"the average is truncated, the rate has one decimal",
         {0.876, 0.876, 0.876, 0.876, 0.876, 0.876, 0.876, 0.876},
         1,
         3,
         {"8", "87%", "12.5%", "5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        InsightsFixture f;
        std::vector<TranscriptionRecord> records;
        for (std::size_t index = 0; index < row.confidences.size(); ++index) {
            TranscriptionRecord record = makeRecord("r" + std::to_string(index));
            record.confidence = row.confidences[index];
            // With one corrected, only index 0 gets a correction; the others are left with none,
            // which is not the same as an empty one.
            record.correctedText =
                static_cast<int>(index) < row.corrected ? std::optional<std::string>("fix") : std::nullopt;
            record.syncStatus = static_cast<int>(index) < row.uploaded ? SyncStatus::uploaded : SyncStatus::needsUpload;
            records.push_back(record);
        }
        f.store(records);

        f.model->loadStats();
        f.main.runUntilIdle();
        // Read between the two kinds of running: the main executor is idle, yet the work still
        // waits on the pool. Settling first would empty the pool and prove nothing.
        EXPECT_GT(f.pool.pending(), 0u) << "the statistics are read on the pool";
        f.settle();

        EXPECT_EQ(std::to_string(f.model->totalCount.get()), row.cards[0]);
        EXPECT_EQ(InsightsText::averageConfidence(f.model->avgConfidence.get()), row.cards[1]);
        EXPECT_EQ(InsightsText::correctionRate(f.model->correctionRate.get()), row.cards[2]);
        EXPECT_EQ(std::to_string(f.model->unsyncedCount.get()), row.cards[3]);
    }
}

TEST(InsightsScreenTest, AFailedStatisticsReadKeepsTheCardsAndSaysSo)
{
    InsightsFixture f;
    f.store({makeRecord("a"), makeRecord("b")});
    f.model->loadStats();
    f.settle();
    // Renaming the table behind the model's back makes its next query fail while the file and the
    // model's connection stay as they are.
    platform::DatabasePool(f.db->path()).write([](platform::Database& database) {
        database.execute("ALTER TABLE transcriptionRecord RENAME TO gone");
    });

    // Opened after the first load, so what it holds comes from the failing one.
    platform::ConsoleCapture console;
    f.model->loadStats();
    f.settle();
    EXPECT_TRUE(console.contains("[Insights] Load error: "));
    // Both values come from the load before the failure: a failed read must not reset the cards to
    // zero, which would look like an empty history.
    EXPECT_EQ(f.model->totalCount.get(), 2);
    EXPECT_EQ(f.model->unsyncedCount.get(), 2);
}

TEST(InsightsScreenTest, TheServerCheckAsksForStatisticsOnlyWhenTheServiceIsUp)
{
    // What the service answers and what the screen makes of it. Whether the statistics were asked
    // for stands apart from whether they arrived, since a failing request was still sent.
    struct Row {
        const char* why;
        Response health;
        Response stats;
        bool online;
        std::optional<std::string> adapter; // absent: no "Server Data"
        bool statsAsked;
    };
    // The offline rows route an answer for the statistics as well, so that an unwanted request
    // would be recorded and seen, not lost on a missing route.
    const Row rows[] = {
        {"up with an adapter", json(R"({"status":"ok"})"),
         json(R"({"total_records":10,"corrected_count":2,"correction_rate":0.2,"current_adapter_version":3})"), true,
         "v3", true},
        {"up without an adapter", json(R"({"status":"ok"})"),
         json(R"({"total_records":10,"corrected_count":2,"correction_rate":0.2})"), true, "none", true},
        {"up but the statistics fail: Server Data hides", json(R"({"status":"ok"})"), json("{}", 500), true,
         std::nullopt, true},
        {"any other status is offline", json(R"({"status":"degraded"})"), json("{}"), false, std::nullopt, false},
        {"a failing health request is offline", json("{}", 503), json("{}"), false, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        InsightsFixture f;
        f.server.route("GET", "/health", row.health);
        f.server.route("GET", "/stats", row.stats);
        f.model->checkServer();
        // Waits for the health answer and, if the service is up, for the one to the statistics. It
        // expects exactly one answer of each, so it serves a single check per fixture.
        f.settleUntil([&] { return f.serverCheckEnded(); });
        // For an offline service the wait above ends at the health answer; settling gives a stray
        // request for statistics the chance to show itself.
        f.settle();

        EXPECT_EQ(f.model->serverOnline.get(), row.online);
        EXPECT_EQ(f.requestsTo("/stats").empty(), !row.statsAsked);
        // Must stop the row on a mismatch, because the value is dereferenced below.
        ASSERT_EQ(f.model->serverStats.get().has_value(), row.adapter.has_value());
        if (row.adapter) {
            EXPECT_EQ(InsightsText::adapterVersion(*f.model->serverStats.get()), *row.adapter);
        }
        EXPECT_EQ(f.model->canSyncNow(), row.online) << "Sync Now needs the service";
    }
}

TEST(InsightsScreenTest, AnUnreachableServiceKeepsTheLastServerData)
{
    InsightsFixture f;
    f.server.route("GET", "/health", json(R"({"status":"ok"})"));
    f.server.route("GET", "/stats", json(R"({"total_records":4,"corrected_count":1,"correction_rate":0.25})"));
    f.model->checkServer();
    // Waits for the value itself: the counts used elsewhere expect a single check, and this test
    // makes two.
    f.settleUntil([&] { return f.model->serverStats.get().has_value(); });

    f.server.route("GET", "/health", json("{}", 500));
    f.model->checkServer();
    // The first check left the service online, so being offline shows that the second answer was
    // taken in; the request count alone would be met before that.
    f.settleUntil([&] { return f.requestsTo("/health").size() == 2 && !f.model->serverOnline.get(); });
    f.settle();
    EXPECT_TRUE(f.model->serverStats.get().has_value());
    // Still the one request from the first check: an offline service is not asked for statistics,
    // which is why the earlier ones are kept and not cleared.
    EXPECT_EQ(f.requestsTo("/stats").size(), 1u);
}

TEST(InsightsScreenTest, SyncNowUploadsWhatNeedsUploadingAndMarksOnlyUnchangedRecords)
{
    InsightsFixture f;
    std::vector<TranscriptionRecord> records;
    for (int index = 0; index < 5; ++index) {
        records.push_back(makeRecord("r" + std::to_string(index)));
    }
    // Already uploaded, so it must be missing from the batch: six records are stored and five are
    // sent.
    TranscriptionRecord uploaded = makeRecord("done");
    uploaded.syncStatus = SyncStatus::uploaded;
    records.push_back(uploaded);
    f.store(records);
    // Holds back the upload's answer until opened, which leaves a stretch in which the records are
    // sent but not yet marked.
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    Response answer = json(R"({"accepted":3,"duplicates":2})");
    answer.holdUntil = gate;
    f.server.route("POST", "/sync/upload", answer);
    f.server.route("GET", "/health", json(R"({"status":"ok"})"));
    f.server.route("GET", "/stats", json(R"({"total_records":0,"corrected_count":0,"correction_rate":0})"));
    // Syncing is offered only while the service is known to be up, so a check has to come first.
    // It also accounts for two of the requests counted below.
    f.model->checkServer();
    f.settleUntil([&] { return f.model->serverStats.get().has_value(); });
    ASSERT_TRUE(f.model->canSyncNow());

    f.model->syncNow();
    // Read before anything runs: the status changes within the call itself, and that is what
    // blocks a second click.
    EXPECT_EQ(f.model->localSyncStatus.get(), LocalSyncStatus::syncing());
    EXPECT_FALSE(f.model->canSyncNow()) << "no second upload while one runs";
    f.settle();
    // Health, statistics and upload make three, so from here the batch has left with the old form
    // of the record.
    f.server.waitForRequests(3);
    // The user corrects a record while the upload is on its way.
    f.clock.advance(std::chrono::seconds(1));
    f.db->updateCorrection("r2", "changed meanwhile");
    // The correction is in the database before the answer can arrive, so the marking has to
    // compare against what was sent and not simply mark every record in the batch.
    gate->open();
    f.settleUntil([&] { return f.model->localSyncStatus.get().kind != LocalSyncStatus::Kind::syncing; });

    EXPECT_EQ(f.model->localSyncStatus.get(), LocalSyncStatus::completed(3)) << "duplicates are not counted";
    EXPECT_EQ(InsightsText::syncStatusLine(f.model->localSyncStatus.get()), "Synced 3 records");
    // Four of the five are marked although just three were accepted: duplicates are already with
    // the service and count as uploaded, while the corrected record does not.
    EXPECT_EQ(f.model->unsyncedCount.get(), 1) << "the changed record stays marked for upload";
    const auto unsynced = f.db->fetchUnsynced();
    ASSERT_EQ(unsynced.size(), 1u);
    EXPECT_EQ(unsynced.front().id, "r2");
    ASSERT_EQ(f.requestsTo("/sync/upload").size(), 1u);
    const auto body = nlohmann::json::parse(f.requestsTo("/sync/upload").front().body);
    EXPECT_EQ(body.at("records").size(), 5u);
    // The sync status is the application's own bookkeeping and does not go up with the record.
    EXPECT_FALSE(body.at("records").front().contains("syncStatus"));
}

// "Sync now" sends what the automatic upload sends: a confidence JSON has no form for goes up as
// a number in range, or the service would refuse the whole batch.
TEST(InsightsScreenTest, SyncNowSendsAConfidenceTheServiceCanRead)
{
    InsightsFixture f;
    TranscriptionRecord infinite = makeRecord("inf");
    infinite.confidence = std::numeric_limits<double>::infinity();
    f.store({infinite});
    // This answer accepts whatever is sent, so the completed status says nothing about the
    // confidence; the recorded body has to be read for that.
    f.server.route("POST", "/sync/upload", json(R"({"accepted":1,"duplicates":0})"));
    f.syncNow();
    EXPECT_EQ(f.model->localSyncStatus.get(), LocalSyncStatus::completed(1));

    ASSERT_EQ(f.requestsTo("/sync/upload").size(), 1u);
    const auto body = nlohmann::json::parse(f.requestsTo("/sync/upload").front().body);
    EXPECT_TRUE(body.at("records").at(0).at("confidence").is_number());
    // Infinity goes up as 0.0, not as the top of the range.
    EXPECT_EQ(body.at("records").at(0).at("confidence"), 0.0);
}

TEST(InsightsScreenTest, SyncNowOutcomesWithoutAnUpload)
{
    // An empty line means that the wording is not fixed and some message is enough. The flag for
    // the identity comes last, after the expected results, though it belongs to the setup.
    struct Row {
        const char* why;
        bool enabled;
        bool anythingToUpload;
        bool serverFails;
        LocalSyncStatus::Kind kind;
        std::string line;
        bool requested;
        bool identityReadable;
    };
    // The first two rows end in the same kind and differ by their text alone: with the identity
    // unreadable, the upload also reads as switched off, and the message has to name the real
    // cause.
    const Row rows[] = {
        {"history upload switched off sends nothing", false, true, false, LocalSyncStatus::Kind::disabled,
         "History sync is turned off. Enable it in Account settings.", false, true},
        {"a locked keyring is named as the Account tab names it, not as sync switched off", false, true, false,
         LocalSyncStatus::Kind::disabled, std::string(AccountViewModel::identityUnavailableText), false, false},
        {"nothing to upload completes with 0 and sends nothing", true, false, false, LocalSyncStatus::Kind::completed,
         "Synced 0 records", false, true},
        {"a refused upload shows its error", true, true, true, LocalSyncStatus::Kind::error, "", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        InsightsFixture f;
        f.uploadEnabled = row.enabled;
        f.identityReadable = row.identityReadable;
        if (row.anythingToUpload) {
            f.store({makeRecord("a")});
        }
        // The harmless answer is for the rows that must not send anything; it keeps a wrong
        // request from looking like a refused one.
        f.server.route("POST", "/sync/upload", row.serverFails ? json(R"({"error":"nope"})", 500) : json("{}"));
        // Goes straight to the model with no server check before it, so the outcome comes from the
        // sync itself and not from the state of the button.
        f.syncNow();

        EXPECT_EQ(f.model->localSyncStatus.get().kind, row.kind);
        if (!row.line.empty()) {
            EXPECT_EQ(InsightsText::syncStatusLine(f.model->localSyncStatus.get()), row.line);
        } else {
            EXPECT_FALSE(f.model->localSyncStatus.get().message.empty());
        }
        EXPECT_EQ(f.requestsTo("/sync/upload").empty(), !row.requested);
        // Read from the database and not from the model: after a refused upload the record must
        // still be there for the next try.
        EXPECT_EQ(f.db->unsyncedCount(), row.anythingToUpload ? 1 : 0) << "nothing was marked";
    }
}

// A kept recording has no text yet and no upload sends it: the card counts what "Sync now" would
// send, and the kept recordings are counted apart. So are those in which nothing was heard, which
// no upload will ever send: they are not passed off as synced.
TEST(InsightsScreenTest, TheUnsyncedCardCountsWhatSyncNowSends)
{
    // Three records, one for each count: one with text to send, one still waiting for its
    // transcription, and one given up because nothing was heard. The last two both have empty text
    // and are told apart by their status and reason.
    InsightsFixture f;
    TranscriptionRecord kept = makeRecord("kept");
    kept.rawText = "";
    kept.groqStatus = GroqStatus::pending;
    TranscriptionRecord unheard = makeRecord("unheard");
    unheard.rawText = "";
    unheard.groqStatus = GroqStatus::abandoned;
    unheard.groqFailReason = std::string(GroqFailReason::nothingHeard);
    f.store({makeRecord("spoken"), kept, unheard});
    f.model->loadStats();
    f.settle();

    EXPECT_EQ(f.model->unsyncedCount.get(), 1);
    EXPECT_EQ(f.model->awaitingTranscriptionCount.get(), 1);
    EXPECT_EQ(InsightsText::awaitingTranscription(f.model->awaitingTranscriptionCount.get()),
              "1 recording waits for transcription");
    EXPECT_EQ(f.model->nothingToUploadCount.get(), 1);
    EXPECT_EQ(InsightsText::nothingToUpload(f.model->nothingToUploadCount.get()),
              "1 recording without text is never uploaded");

    f.server.route("POST", "/sync/upload", json(R"({"accepted":1,"duplicates":0})"));
    f.syncNow();
    EXPECT_EQ(f.model->localSyncStatus.get(), LocalSyncStatus::completed(1));
    ASSERT_EQ(f.requestsTo("/sync/upload").size(), 1u);
    const auto body = nlohmann::json::parse(f.requestsTo("/sync/upload").front().body);
    // Checked before the record is read, so a batch with more or fewer records stops here and does
    // not fail on the index.
    ASSERT_EQ(body.at("records").size(), 1u) << "the card showed what was sent";
    EXPECT_EQ(body.at("records").at(0).at("id"), "spoken");
    // Sent and marked: the card drops to what is left to send, and the kept recording still waits.
    EXPECT_EQ(f.model->unsyncedCount.get(), 0);
    // The count dropped without a new load; loading again shows that the marks are in the database
    // and not just in the model.
    f.model->loadStats();
    f.settle();
    EXPECT_EQ(f.model->unsyncedCount.get(), 0);
    EXPECT_EQ(f.model->awaitingTranscriptionCount.get(), 1);
    EXPECT_EQ(f.model->nothingToUploadCount.get(), 1);
}

TEST(InsightsScreenTest, UsageLoadsFollowThePeriodAndTheDeviceSwitch)
{
    InsightsFixture f;
    f.server.route("GET", "/health", json(R"({"status":"ok"})"));
    f.server.route("GET", "/stats", json(R"({"total_records":0,"corrected_count":0,"correction_rate":0})"));
    const std::string summary =
        R"({"range":"today","start_ts":0,"end_ts":1,"groups":[],"total_cost_usd_micros":0,"total_cost_usd":0})";
    f.server.route("GET", "/usage/summary", json(summary));
    // Gives one status but no time of checking, which is why the model is expected to have no last
    // check below.
    f.cascade = {.statuses = {{.name = "groq", .isAlive = true, .latencyMs = 120}}};

    // Waits for the server check and for two ended usage loads, as the screen starts one for the
    // period and one for the device switch.
    f.appearAndSettle();
    EXPECT_EQ(f.requestsTo("/usage/summary").size(), 2u) << "both keyed loads start when the screen appears";
    for (const Request& request : f.requestsTo("/usage/summary")) {
        EXPECT_EQ(request.query, "range=today");
    }
    EXPECT_TRUE(f.model->summary.get().has_value());
    EXPECT_EQ(f.model->cascadeStatuses.get().size(), 1u);
    EXPECT_FALSE(f.model->cascadeLastChecked.get());

    f.model->setRange(UsageSummary::Range::week);
    // Both conditions are needed: the count alone is met while the answer is on its way, and the
    // loading flag alone is met before the new load has begun.
    f.settleUntil([&] { return f.requestsTo("/usage/summary").size() == 3 && !f.model->isLoadingUsage.get(); });
    f.model->setByDevice(true);
    f.settleUntil([&] { return f.requestsTo("/usage/summary").size() == 4 && !f.model->isLoadingUsage.get(); });
    // The period is already the week. A load started here would make a fifth request, which the
    // count below would catch after the settling.
    f.model->setRange(UsageSummary::Range::week); // no change, no load
    f.settle();
    const auto requests = f.requestsTo("/usage/summary");
    ASSERT_EQ(requests.size(), 4u);
    // Indexes 0 and 1 are the loads made on appearing, so the change of period is the third
    // request and the switch the fourth, which keeps the week.
    EXPECT_EQ(requests[2].query, "range=week");
    EXPECT_EQ(requests[3].query, "range=week&by_device=1");
}

TEST(InsightsScreenTest, AFailedUsageLoadShowsItsTextUntilTheNextLoadStarts)
{
    InsightsFixture f;
    const std::string summary =
        R"({"range":"today","start_ts":0,"end_ts":1,"groups":[],"total_cost_usd_micros":0,"total_cost_usd":0,"words_total":12})";
    f.server.route("GET", "/usage/summary", json(summary));
    f.model->reloadUsage();
    // Runs the main executor alone, far enough for the load to start but not to end, so the
    // loading state can be seen.
    f.main.runUntilIdle();
    EXPECT_TRUE(f.model->isLoadingUsage.get());
    EXPECT_FALSE(f.model->canReloadUsage()) << "refresh is disabled while loading";
    f.settleUntil([&] { return !f.model->isLoadingUsage.get(); });

    // Routing the path again replaces its answer, so the same call now fails after a load that
    // succeeded.
    f.server.route("GET", "/usage/summary", json(R"({"error":"down"})", 502));
    f.model->reloadUsage();
    f.settleUntil([&] { return !f.model->isLoadingUsage.get(); });
    ASSERT_TRUE(f.model->loadUsageError.get());
    // Looks for the status code anywhere in the text and leaves the rest of the wording open.
    EXPECT_NE(f.model->loadUsageError.get()->find("502"), std::string::npos) << *f.model->loadUsageError.get();
    // The 12 comes from the first load; the failed answer has no summary to replace it with.
    EXPECT_EQ(f.model->summary.get()->wordsTotal, 12) << "the last summary stays behind the error";
    EXPECT_TRUE(f.model->canReloadUsage());

    f.server.route("GET", "/usage/summary", json(summary));
    f.model->reloadUsage();
    // Stops before the answer is taken in, so the error can have been cleared by nothing but the
    // start of the load.
    f.main.runUntilIdle();
    EXPECT_FALSE(f.model->loadUsageError.get()) << "a new load clears the error when it starts";
    // Lets the load end before the fixture goes, since its answer still comes back to the model
    // through the main executor.
    f.settleUntil([&] { return !f.model->isLoadingUsage.get(); });
}

} // namespace
} // namespace tarnwell::test
