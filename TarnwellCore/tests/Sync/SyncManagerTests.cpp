/*
 * Sends batches through a real manager to a local test server and checks how they are cut, queued,
 * summed and reported. A test scripts the server's answers, awaits one batch or spawns several,
 * then reads the recorded requests back as lists of record ids. The fixture also collects the
 * statuses the manager reports, under a mutex of their own. Where timing matters, a gate holds the
 * first answer at the server, so that the test can act while that upload is still under way.
 */
#include "TarnwellCore/Sync/SyncManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

namespace tarnwell {
namespace {

using Response = platform::HttpTestServer::Response;
using RecordedRequest = platform::HttpTestServer::RecordedRequest;
using sync_test::apiErrorOf;
using sync_test::await;
using SyncStatus = SyncManager::SyncStatus;

// The text is built from the id, so a record can be recognised in a request; the remaining values
// are the same for each record.
SyncRecord record(const std::string& id)
{
    return SyncRecord{.id = id,
                      .raw_text = "text of " + id,
                      .groq_status = 0,
                      .confidence = 0.5,
                      .confidence_level = "soft",
                      .label = "accepted",
                      .detected_language = "en"};
}

// Numbers the ids from 0 in batch order: ("a", 200) gives a0 to a199, so chunks of eighty start at
// a0, a80 and a160. A count of 0 gives an empty batch.
std::vector<SyncRecord> records(const std::string& prefix, int count)
{
    std::vector<SyncRecord> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(record(prefix + std::to_string(i)));
    }
    return result;
}

// Reads the ids in the order the body lists them. A body that is no object, or an entry without an
// id, throws instead of giving a shorter list.
std::vector<std::string> uploadedIds(const RecordedRequest& request)
{
    std::vector<std::string> ids;
    const auto document = WireJson::parseObject(request.body);
    for (const auto& entry : document.at("records")) {
        ids.push_back(entry.at("id").get<std::string>());
    }
    return ids;
}

// The upload endpoint as a script: the n-th request gets the n-th answer (accepting the chunk when
// the script has run out), and a request can be held until the test lets it through.
class UploadServer {
public:
    // The route is set once and looks the script up per request, so script() can change the
    // answers without routing again.
    UploadServer()
    {
        server.route("POST", "/sync/upload", [this](const RecordedRequest& request) { return answer(request); });
    }

    // Answers for the requests from now on.
    void script(std::vector<Response> answers)
    {
        const std::lock_guard guard(mutex_);
        answers_ = std::move(answers);
        served_ = 0;
    }

    // One list of ids per request since the server started. script() does not clear this history,
    // so a test sending several batches must remember how many chunks it has already seen. Each
    // recorded request is read as an upload, which makes this unfit for tests that also call other
    // endpoints.
    std::vector<std::vector<std::string>> chunks() const
    {
        std::vector<std::vector<std::string>> result;
        for (const auto& request : server.requests()) {
            result.push_back(uploadedIds(request));
        }
        return result;
    }

    // A peak over the server's whole life; 1 means that no two uploads were ever being answered
    // together.
    int mostAtOnce() const { return mostAtOnce_.load(); }

    platform::HttpTestServer server;

private:
    Response answer(const RecordedRequest& request)
    {
        // Counted before any hold, so that a request waiting at its gate still counts as in
        // flight.
        const int now = ++inFlight_;
        int seen = mostAtOnce_.load();
        // Raises the peak without a lock. A failed exchange reloads `seen`: with now = 2, if
        // another thread has just stored 3, the comparison 2 > 3 ends the loop and the higher peak
        // stays.
        while (now > seen && !mostAtOnce_.compare_exchange_weak(seen, now)) {
        }
        Response response;
        {
            const std::lock_guard guard(mutex_);
            // Taking the index under the lock gives each request its own answer. With two scripted
            // answers the third request gets index 2 and falls through to the default, which
            // accepts as many records as the body holds.
            const auto index = served_++;
            response = index < answers_.size()
                           ? answers_[index]
                           : Response{.body = R"({"accepted":)" + std::to_string(uploadedIds(request).size()) +
                                              R"(,"duplicates":0})"};
        }
        // The wait comes after the lock is released; holding mutex_ here would block other
        // requests and script() until the gate opens.
        if (response.holdUntil) {
            response.holdUntil->wait();
            response.holdUntil.reset();
        }
        --inFlight_;
        return response;
    }

    // Guards the script and its position. The two counters are atomic instead, since they are
    // touched outside this lock.
    mutable std::mutex mutex_;
    std::vector<Response> answers_;
    std::size_t served_ = 0;
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostAtOnce_{0};
};

class SyncManagerTest : public ::testing::Test {
protected:
    SyncManagerTest()
    {
        manager->setOnSyncStatusChanged([this](const SyncStatus& status) {
            const std::lock_guard guard(statusMutex);
            statuses.push_back(status);
        });
    }

    // Returns a copy taken under the lock, so the caller can compare it while further statuses may
    // still arrive.
    std::vector<SyncStatus> reportedStatuses()
    {
        const std::lock_guard guard(statusMutex);
        return statuses;
    }

    // Declared before the manager, whose initializer asks this server for its address.
    UploadServer upload;
    // Held by pointer so that a test can release the manager while its batches are still pending.
    std::unique_ptr<SyncManager> manager =
        std::make_unique<SyncManager>(APIClient(upload.server.baseURL(), "token"), "install-1");
    std::mutex statusMutex;
    std::vector<SyncStatus> statuses;
};

// The cases sit on the edges of the limit: 80 still fits one request, 81 spills a single record
// into a second, and 200 leaves a last chunk of 40. All run on one manager, so each batch also
// follows a finished one.
TEST_F(SyncManagerTest, BatchGoesOutInChunksOfEighty)
{
    const struct {
        int records;
        std::vector<std::size_t> chunkSizes;
    } cases[] = {{80, {80}}, {81, {80, 1}}, {161, {80, 80, 1}}, {200, {80, 80, 40}}};
    // Chunks seen in earlier cases. The server keeps its whole history, so the second case starts
    // reading at index 1 and the third at index 3.
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        const auto batch = records("r", c.records);
        const auto sums = await(manager->syncRecords(batch));
        EXPECT_EQ(sums, (SyncResponse{.accepted = c.records, .duplicates = 0}));
        const auto chunks = upload.chunks();
        std::vector<std::size_t> sizes;
        std::vector<std::string> ids;
        for (std::size_t i = before; i < chunks.size(); ++i) {
            sizes.push_back(chunks[i].size());
            ids.insert(ids.end(), chunks[i].begin(), chunks[i].end());
        }
        before = chunks.size();
        EXPECT_EQ(sizes, c.chunkSizes);
        ASSERT_EQ(ids.size(), batch.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i], batch[i].id) << "records keep the caller's order";
        }
    }
    EXPECT_EQ(upload.mostAtOnce(), 1);
    EXPECT_EQ(upload.server.requests().at(0).headers.value("Authorization"), "Bearer token");
}

// An empty batch succeeds with an empty sum, yet leaves no trace: no request, no console line and
// no status, not even a completed one.
TEST_F(SyncManagerTest, EmptyBatchSendsNothingAndSaysNothing)
{
    const platform::ConsoleCapture console;
    EXPECT_EQ(await(manager->syncRecords({})), SyncResponse{});
    EXPECT_TRUE(upload.server.requests().empty());
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(reportedStatuses().empty());
}

// Each case sends 81 records and so uses exactly two answers. In the first, 50 + 1 are accepted
// and a missing skipped count adds nothing to the 2. In the second, 0 and null together give an
// absent count, not a zero.
TEST_F(SyncManagerTest, AnswersAreSummedOverTheChunks)
{
    const struct {
        std::vector<std::string> answers;
        SyncResponse sums;
        const char* reason;
    } cases[] = {
        {{R"({"accepted":50,"duplicates":30})", R"({"accepted":1,"skipped":2,"duplicates":0})"},
         {.accepted = 51, .skipped = 2, .duplicates = 30},
         "skipped counts add up where present"},
        {{R"({"accepted":80,"skipped":0,"duplicates":0})", R"({"accepted":3,"skipped":null,"duplicates":1})"},
         {.accepted = 83, .skipped = std::nullopt, .duplicates = 1},
         "no skipped record leaves skipped absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<Response> script;
        for (const auto& body : c.answers) {
            script.push_back(Response{.body = body});
        }
        upload.script(std::move(script));
        const platform::ConsoleCapture console;
        EXPECT_EQ(await(manager->syncRecords(records("s", 81))), c.sums);
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"[SyncManager] Synced: " + std::to_string(c.sums.accepted) + " accepted, " +
                                           std::to_string(c.sums.duplicates) + " duplicates"});
    }
}

// The batch of 200 would need three chunks. Its second gets the 500, so a160 onwards is never sent
// and the caller sees the error, while the batch queued behind it goes out as the third request
// and takes the default answer.
TEST_F(SyncManagerTest, FailingChunkEndsItsBatchButNotTheQueue)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    upload.script({Response{.body = R"({"accepted":80,"duplicates":0})", .holdUntil = gate},
                   Response{.status = 500, .body = "database is down"}});
    platform::ManualExecutor callers;
    const auto failing = platform::spawn(callers, manager->syncRecords(records("a", 200)));
    callers.runUntilIdle();
    // Makes sure the first batch is already at the server, held by the gate, before the second one
    // is queued.
    upload.server.waitForRequests(1);
    const auto next = platform::spawn(callers, manager->syncRecords(records("b", 2))); // queued meanwhile
    callers.runUntilIdle();
    gate->open();

    // Both tasks continue on this thread's executor, so it has to be driven until both are done
    // before their results are read.
    callers.runUntil([&] { return failing.isDone() && next.isDone(); });
    const APIError error = apiErrorOf([&] { failing.get(); });
    EXPECT_EQ(error.statusCode(), 500);
    EXPECT_EQ(next.get(), (SyncResponse{.accepted = 2, .duplicates = 0}));

    const auto chunks = upload.chunks();
    ASSERT_EQ(chunks.size(), 3u) << "the failed batch's third chunk is never sent";
    EXPECT_EQ(chunks[0].front(), "a0");
    EXPECT_EQ(chunks[1].front(), "a80");
    EXPECT_EQ(chunks[2], (std::vector<std::string>{"b0", "b1"}));
    EXPECT_EQ(reportedStatuses(),
              (std::vector<SyncStatus>{SyncStatus::syncing(200), SyncStatus::failed("HTTP 500: database is down"),
                                       SyncStatus::syncing(2), SyncStatus::completed(2, 0)}));
}

// Three threads share one manager. Each batch of 100 takes two requests, so six are expected, and
// the batches may come in any order.
TEST_F(SyncManagerTest, BatchesFromDifferentTasksNeverOverlap)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    upload.script({Response{.body = R"({"accepted":80,"duplicates":0})", .holdUntil = gate}});
    std::vector<std::future<SyncResponse>> callers;
    for (const std::string prefix : {"x", "y", "z"}) {
        // The prefix is captured by value because the loop variable is gone before the thread may
        // read it.
        callers.push_back(
            std::async(std::launch::async, [&, prefix] { return await(manager->syncRecords(records(prefix, 100))); }));
    }
    upload.server.waitForRequests(1);
    gate->open();
    for (auto& caller : callers) {
        EXPECT_EQ(caller.get().accepted, 100);
    }
    EXPECT_EQ(upload.mostAtOnce(), 1);
    // Each batch's two chunks follow each other directly.
    const auto chunks = upload.chunks();
    ASSERT_EQ(chunks.size(), 6u);
    // Steps through the chunks in pairs of 80 and 20. The first letter of the first id names the
    // batch, so an x chunk followed by a y chunk within a pair would show that two batches had
    // mixed.
    for (std::size_t i = 0; i < chunks.size(); i += 2) {
        EXPECT_EQ(chunks[i].size(), 80u);
        EXPECT_EQ(chunks[i + 1].size(), 20u);
        EXPECT_EQ(chunks[i].front().front(), chunks[i + 1].front().front());
    }
}

// Releasing the manager separates two states: the batch held at the server completes with its
// answer, while the one still queued ends in a cancellation and never reaches the network.
TEST_F(SyncManagerTest, BatchOfAReleasedManagerSendsNothing)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    upload.script({Response{.body = R"({"accepted":1,"duplicates":0})", .holdUntil = gate}});
    platform::ManualExecutor callers;
    const auto first = platform::spawn(callers, manager->syncRecords(records("a", 1)));
    callers.runUntilIdle();
    upload.server.waitForRequests(1);
    const auto orphan = platform::spawn(callers, manager->syncRecords(records("b", 1)));
    callers.runUntilIdle();
    // Has to happen while the gate is closed; once it opens, the queued batch could start before
    // the manager is gone.
    manager.reset();
    gate->open();
    callers.runUntil([&] { return first.isDone() && orphan.isDone(); });
    EXPECT_EQ(first.get().accepted, 1) << "a batch already sending finishes";
    EXPECT_THROW(orphan.get(), platform::CancellationError);
    EXPECT_EQ(upload.server.requests().size(), 1u);
}

// An error status and an unreadable body both become false without an exception. Server statistics
// are the contrast: there a failing status reaches the caller as an APIError.
TEST_F(SyncManagerTest, HealthCheckIsFalseOnAnyFailure)
{
    upload.server.route("GET", "/health", Response{.body = R"({"status":"ok"})"});
    EXPECT_TRUE(await(manager->checkHealth()));
    upload.server.route("GET", "/health", Response{.status = 503});
    EXPECT_FALSE(await(manager->checkHealth()));
    upload.server.route("GET", "/health", Response{.body = "not json"});
    EXPECT_FALSE(await(manager->checkHealth()));
    upload.server.route("GET", "/stats", Response{.status = 500, .body = "x"});
    EXPECT_THROW(await(manager->serverStats()), APIError);
}

// The caller's side of an upload: records changed while they were on their way stay marked for
// the next upload.
TEST_F(SyncManagerTest, RecordsChangedDuringTheUploadAreNotMarkedUploaded)
{
    const platform::TemporaryDirectory folder;
    platform::ManualClock clock;
    DatabaseManager database((folder / "history.sqlite").string(), clock);
    for (const std::string id : {"A", "B", "C"}) {
        database.save(testing::makeRecord(id));
    }
    // Takes the place of the scripted upload route, so that the edit to B falls between reading
    // the batch and receiving the answer.
    upload.server.route("POST", "/sync/upload", [&](const RecordedRequest& request) {
        // Moves time on before the edit, so that B's new update time differs from the one in the
        // batch. With the clock standing still, the edit could not be told from the version sent.
        clock.advance(std::chrono::seconds(1));
        database.updateCorrection("B", "edited while uploading");
        return Response{.body =
                            R"({"accepted":)" + std::to_string(uploadedIds(request).size()) + R"(,"duplicates":0})"};
    });

    std::vector<SyncRecord> batch;
    for (const auto& stored : database.fetchUnsynced()) {
        batch.push_back(SyncRecord::fromRecord(stored));
    }
    ASSERT_EQ(batch.size(), 3u);
    await(manager->syncRecords(batch));
    // The update time that was sent is passed along as the condition: A and C still match and are
    // marked, B no longer does and stays unsynced with its new text.
    for (const auto& sent : batch) {
        database.markSyncedIfUnchanged(sent.id, sent.updated_at);
    }

    const auto unsynced = database.fetchUnsynced();
    ASSERT_EQ(unsynced.size(), 1u);
    EXPECT_EQ(unsynced[0].id, "B");
    EXPECT_EQ(unsynced[0].correctedText, "edited while uploading");
}

} // namespace
} // namespace tarnwell
