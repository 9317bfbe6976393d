/*
 * Tests the service that copies the server's history into the local database, page by page. Most
 * tests fill a table of answers keyed by query, start a pull on a hand-driven executor, and then
 * look at the queries sent, the rows stored and the console lines. The service starts with
 * "limit=500", follows nextCursor until a page has none, and stores what it can of each page, so
 * rows of earlier pages survive a later failure. One test swaps the HTTP download for its own
 * function and a manual clock, and the last calls the date parser directly. Answers must be in
 * place before a pull, since an unknown query gets a 404.
 */
#include "TarnwellStorage/HistoryPullService.hpp"

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Net/HttpError.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellStorage/HistoryPullError.hpp"
#include "TarnwellStorage/tests/RecordFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace tarnwell {
namespace {

using platform::HttpTestServer;
using Response = HttpTestServer::Response;

// Passed to pullAll, which sends it as the bearer token.
constexpr const char* kIdentity = "5A5A5A5A-0000-4000-8000-000000000001";

using testing::serverRow;

// Builds the JSON body of one page. Without a cursor the nextCursor key is left out entirely, not
// written as null, and that marks the last page.
std::string page(std::vector<nlohmann::json> rows, std::optional<std::string> nextCursor)
{
    nlohmann::json body = {{"records", rows}};
    if (nextCursor) {
        body["nextCursor"] = *nextCursor;
    }
    return body.dump();
}

// A real history database and a loopback server answering pages by the request's query.
class HistoryPullServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lookup takes the query as sent, so a key must match it in parameter order and in
        // percent-encoding.
        server.route("GET", "/v1/sync/download", [this](const HttpTestServer::RecordedRequest& request) {
            // The server may be answering while the test's own thread sets a page, so both sides
            // take the lock.
            const std::lock_guard lock(mutex);
            const auto found = pages.find(request.query);
            return found != pages.end() ? found->second : Response{.status = 404, .body = "no such page"};
        });
    }

    void answer(const std::string& query, Response response)
    {
        const std::lock_guard lock(mutex);
        // Replaces an earlier answer to the same query, which lets a loop over cases use
        // "limit=500" again and again.
        pages[query] = std::move(response);
    }
    void answerPage(const std::string& query, const std::string& body) { answer(query, Response{.body = body}); }

    // Runs one whole pull and returns the number of rows inserted; an error inside the task is
    // thrown again by get(). Each call makes a new service on the current db, so nothing but the
    // database carries over from one pull to the next. The service must outlive the task, hence
    // the wait for isDone() before returning.
    std::int64_t pull()
    {
        HistoryPullService service(db);
        platform::ManualExecutor executor;
        const auto handle =
            platform::spawn(executor, service.pullAll(*platform::Url::parse(server.baseURL()), kIdentity));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.get();
    }

    std::vector<std::string> queries() const
    {
        std::vector<std::string> sent;
        for (const auto& request : server.requests()) {
            sent.push_back(request.query);
        }
        return sent;
    }

    std::optional<TranscriptionRecord> stored(const std::string& id) const
    {
        for (auto& record : db->fetchAll()) {
            if (record.id == id) {
                return record;
            }
        }
        return std::nullopt;
    }

    // Declared before db, so the database is closed before its folder is removed.
    platform::TemporaryDirectory folder{"history-pull"};
    // Shared because the service takes part in owning it. Tests also replace it, to start with a
    // fresh file or to act out a restart.
    std::shared_ptr<DatabaseManager> db = std::make_shared<DatabaseManager>((folder.path() / "h.sqlite").string());
    HttpTestServer server;
    std::mutex mutex;
    std::map<std::string, Response> pages;
    platform::ConsoleCapture console;
};

TEST_F(HistoryPullServiceTest, PagesThroughEveryCursorAndMergesWithoutOverwritingLocalRows)
{
    auto local = testing::makeRecord("shared");
    local.rawText = "kept locally";
    db->save(local);
    answerPage("limit=500", page({serverRow("p1"), serverRow("shared", {{"raw_text", "newer on the server"}})}, "a"));
    // An empty page that still has a cursor is not the end; stopping here would lose "p3" and
    // "p4".
    answerPage("limit=500&cursor=a", page({}, "b"));
    answerPage("limit=500&cursor=b", page({serverRow("p3"), serverRow("p4")}, std::nullopt));

    EXPECT_EQ(pull(), 3) << "the row already stored is not counted";
    EXPECT_EQ(queries(), (std::vector<std::string>{"limit=500", "limit=500&cursor=a", "limit=500&cursor=b"}));
    EXPECT_EQ(server.requests().front().headers.value("Authorization"), std::string("Bearer ") + kIdentity);
    EXPECT_EQ(stored("shared"), local) << "local rows win";
    // The local row plus "p1", "p3" and "p4".
    EXPECT_EQ(db->count(), 4);
    EXPECT_TRUE(console.contains("[HistoryPullService] Pull complete — 3 rows inserted"));
}

// "bare" shows the values used for keys a row does not give, "full" that given ones win over them.
TEST_F(HistoryPullServiceTest, RowsMapWithTheirDefaultsAndAreStoredAsUploaded)
{
    answerPage("limit=500", page({serverRow("bare"), serverRow("full", {{"normalized_text", "n"},
                                                                        {"corrected_text", "c"},
                                                                        {"confidence_level", "high"},
                                                                        {"label", "corrected"},
                                                                        {"detected_language", "de"},
                                                                        {"groq_text", "g"},
                                                                        {"groq_normalized_text", "gn"},
                                                                        {"groq_status", 2},
                                                                        {"groq_fail_reason", nullptr},
                                                                        {"formatted_text", "f"}})},
                                 std::nullopt));
    EXPECT_EQ(pull(), 2);

    const auto bare = stored("bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->confidenceLevel, "soft");
    EXPECT_EQ(bare->label, "accepted");
    EXPECT_EQ(bare->detectedLanguage, "unknown");
    EXPECT_EQ(bare->groqStatus, 0);
    // Pulled rows came from the server, so they are stored as uploaded and do not wait to be sent
    // back.
    EXPECT_EQ(bare->syncStatus, SyncStatus::uploaded);
    EXPECT_EQ(bare->createdAt, *platform::Dates::parseISO8601("2025-01-31T09:15:02.123Z"));

    const auto full = stored("full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->normalizedText, "n");
    EXPECT_EQ(full->correctedText, "c");
    EXPECT_EQ(full->confidenceLevel, "high");
    EXPECT_EQ(full->label, "corrected");
    EXPECT_EQ(full->detectedLanguage, "de");
    EXPECT_EQ(full->groqNormalizedText, "gn");
    EXPECT_EQ(full->groqStatus, 2);
    // For an optional key an explicit null is the same as no value; a null in a required key fails
    // the page instead.
    EXPECT_EQ(full->groqFailReason, std::nullopt);
    EXPECT_EQ(full->formattedText, "f");
    EXPECT_EQ(full->syncStatus, SyncStatus::uploaded);
}

TEST_F(HistoryPullServiceTest, MalformedRowsAreSkippedAndTheRestOfThePageStored)
{
    // The length 6 is needed because a string built from the bare literal would end at the NUL and
    // give the harmless id "nul". "plain-date" is one of the two rows stored: a date without T and
    // Z is still a form the parser knows.
    answerPage("limit=500", page({serverRow("good"), serverRow("bad-date", {{"created_at", "31/01/2025"}}),
                                  serverRow("../escape"), serverRow(std::string("nul\0id", 6)),
                                  serverRow("plain-date", {{"updated_at", "2025-01-31 09:15:02"}})},
                                 std::nullopt));
    EXPECT_EQ(pull(), 2);
    EXPECT_TRUE(stored("good"));
    EXPECT_TRUE(stored("plain-date"));
    // Both dates are printed, though only created_at is at fault here.
    EXPECT_TRUE(console.contains(
        "[HistoryPullService] Skipping row bad-date — unparseable date: created=31/01/2025 updated=2025-02-01T10:00:00Z"));
    EXPECT_TRUE(console.contains("[HistoryPullService] Skipping row \"../escape\" — unusable id"))
        << "an id that cannot name its audio file is refused like every other record id";
    // The id is printed in quotes with control characters escaped, so a strange id stays readable
    // and on one line.
    EXPECT_TRUE(console.contains("[HistoryPullService] Skipping row \"nul\\u0000id\" — unusable id"));
}

TEST_F(HistoryPullServiceTest, APageOfOnlySkippedRowsInsertsNothing)
{
    answerPage("limit=500", page({serverRow("x", {{"updated_at", "yesterday"}})}, std::nullopt));
    // Having no usable row is not an error, and the pull ends normally with 0.
    EXPECT_EQ(pull(), 0);
    EXPECT_EQ(db->count(), 0);
}

// The cursors run a, b, a. The repeat is two steps back, so a check against the previous cursor
// alone would miss it; the service has to remember those it has followed.
TEST_F(HistoryPullServiceTest, ARepeatedCursorEndsThePullWithAnErrorAndKeepsEarlierPages)
{
    answerPage("limit=500", page({serverRow("r1")}, "a"));
    answerPage("limit=500&cursor=a", page({serverRow("r2")}, "b"));
    answerPage("limit=500&cursor=b", page({serverRow("r3")}, "a"));
    try {
        pull();
        ADD_FAILURE() << "a server that repeats a cursor would page forever";
    } catch (const HistoryPullError& error) {
        EXPECT_EQ(error.kind(), HistoryPullError::Case::repeatedCursor);
        EXPECT_EQ(error.body(), "a");
    }
    // The rows of the third page are kept, but its cursor is not followed: no fourth request goes
    // out.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(db->count(), 3) << "rows of the pages read stay";
}

TEST_F(HistoryPullServiceTest, AServerThatNeverStopsPagingIsCutOffByPagesOrTime)
{
    using namespace std::chrono_literals;
    const struct {
        std::chrono::minutes perPage;
        std::int64_t pagesRead;
        const char* reason;
    } cases[] = {
        {0min, HistoryPullService::maximumPages, "fresh cursors at once: the page bound ends it"},
        {25min, 3, "slow pages: the time bound ends it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        platform::ManualClock clock;
        std::int64_t served = 0;
        HistoryPullService service(
            db, [&](platform::Url, std::string, std::optional<std::string>) -> platform::Task<HistoryPullService::DownloadPage> {
                // The page takes its time on the manual clock, so the test itself does not wait.
                clock.advance(c.perPage);
                ++served;
                std::vector<HistoryPullService::DownloadRecord> rows;
                // Just the slow case returns rows, one a page. The fast case sends empty pages
                // with new cursors, so the database ends with the three slow rows.
                if (c.perPage > 0min) {
                    rows.push_back(
                        HistoryPullService::decodePage(page({serverRow("slow" + std::to_string(served))}, "x"))
                            .records.front());
                }
                // A new cursor for each page, so the check for repeated cursors does not end the
                // pull before the bound under test.
                co_return HistoryPullService::DownloadPage{.records = std::move(rows),
                                                           .nextCursor = "cursor-" + std::to_string(served)};
            });
        platform::ManualExecutor executor;
        // The clock goes to the task as well; without it the pull would not see the time that the
        // download function adds.
        const auto handle =
            platform::spawn(executor, service.pullAll(*platform::Url::parse(server.baseURL()), kIdentity), clock);
        executor.runUntil([&] { return handle.isDone(); });
        try {
            handle.get();
            ADD_FAILURE() << "an endless history would keep the pull running for ever";
        } catch (const HistoryPullError& error) {
            EXPECT_EQ(error.kind(), HistoryPullError::Case::unfinished);
        }
        EXPECT_EQ(served, c.pagesRead);
        EXPECT_TRUE(console.contains("[HistoryPullService] Pull stopped after " + std::to_string(c.pagesRead) +
                                     " pages"));
    }
    EXPECT_EQ(db->count(), 3) << "rows of the pages read stay";
}

// The server holds back the first page while the test deletes, so the page carries rows from
// before the deletion. Storing it as it is would bring deleted records back.
TEST_F(HistoryPullServiceTest, ADeletionWhileAPageIsHeldKeepsWhatItDeletedOutOfTheHistory)
{
    const struct {
        const char* reason;
        std::function<void(DatabaseManager&)> remove;
        bool discarded;
        std::vector<std::string> left; // the history after the pull
        std::size_t pagesAsked;
    } cases[] = {
        {"everything deleted: the held page is dropped and no further page is asked for",
         [](DatabaseManager& history) { history.deleteAll(); }, true, {}, 1},
        {"one record deleted: its row stays out, the rest of the pull goes on",
         [](DatabaseManager& history) { history.deleteRecord("mine"); }, false, {"p1", "p2"}, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.reason);
        db = std::make_shared<DatabaseManager>((folder.path() / ("held" + std::to_string(i) + ".sqlite")).string());
        db->save(testing::makeRecord("mine"));
        const auto held = std::make_shared<HttpTestServer::Gate>();
        answer("limit=500", Response{.body = page({serverRow("mine"), serverRow("p1")}, "next"), .holdUntil = held});
        answerPage("limit=500&cursor=next", page({serverRow("p2")}, std::nullopt));
        // The server and its request list are shared by the cases, so each counts from where the
        // last one ended.
        const std::size_t askedBefore = server.requests().size();
        HistoryPullService service(db);
        platform::ManualExecutor executor;
        const auto handle =
            platform::spawn(executor, service.pullAll(*platform::Url::parse(server.baseURL()), kIdentity));
        // The order matters: the task runs until it waits for the network, the server confirms
        // that the request has arrived, and only then is anything deleted. This puts the deletion
        // between request and answer in each run.
        executor.runUntilIdle();
        server.waitForRequests(askedBefore + 1);

        c.remove(*db);
        held->open();
        executor.runUntil([&] { return handle.isDone(); });

        if (c.discarded) {
            try {
                handle.get();
                ADD_FAILURE() << "the pull went on after the history was deleted";
            } catch (const HistoryPullError& error) {
                EXPECT_EQ(error.kind(), HistoryPullError::Case::discarded);
            }
            EXPECT_TRUE(console.contains("[HistoryPullService] Pull discarded — the history was deleted while it ran"));
        } else {
            // "mine" is no longer in the table, yet it is neither inserted nor counted; "p1" and
            // "p2" make 2.
            EXPECT_EQ(handle.get(), static_cast<std::int64_t>(c.left.size()));
        }
        std::vector<std::string> left;
        for (const auto& record : db->fetchAll()) {
            left.push_back(record.id);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(server.requests().size() - askedBefore, c.pagesAsked);
    }
}

// The service keeps a row deleted here (History's Delete is local), and the pull runs at every
// start until one succeeds: a row deleted in an earlier run stays out of every pull until the list
// of those deleted here goes, after a pull that succeeded or with the whole history.
TEST_F(HistoryPullServiceTest, ARecordDeletedInAnEarlierRunStaysOutOfPullsUntilTheListGoes)
{
    const struct {
        const char* reason;
        std::function<void(DatabaseManager&)> dropList;
        std::int64_t insertedAfter; // by the pull after the list went
    } cases[] = {
        {"a pull succeeded: only the row deleted here comes", [](DatabaseManager& history) { history.forgetDeletedHere(); },
         1},
        {"everything deleted: every row comes", [](DatabaseManager& history) { history.deleteAll(); }, 2},
    };
    // Set once: the server goes on offering both rows in each of the pulls below, so what is
    // inserted depends on the database alone.
    answerPage("limit=500", page({serverRow("mine"), serverRow("theirs")}, std::nullopt));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].reason);
        const auto path = (folder.path() / ("restarted" + std::to_string(i) + ".sqlite")).string();
        db = std::make_shared<DatabaseManager>(path);
        db->save(testing::makeRecord("mine"));
        // Saving and then deleting puts "mine" on the list of records deleted here.
        db->deleteRecord("mine");
        db = std::make_shared<DatabaseManager>(path); // a later start: this run's ledger is gone

        EXPECT_EQ(pull(), 1) << "the row deleted here is inserted again";
        EXPECT_FALSE(stored("mine"));

        cases[i].dropList(*db);
        // Opened anew so that the result rests on what was written to the file, not on what the
        // earlier manager remembered.
        db = std::make_shared<DatabaseManager>(path);
        // After forgetDeletedHere "theirs" is still stored and just "mine" is new, so 1; after
        // deleteAll both are missing, so 2.
        EXPECT_EQ(pull(), cases[i].insertedAfter) << "the list stays";
        EXPECT_TRUE(stored("mine"));
    }
}

TEST_F(HistoryPullServiceTest, ServerFailuresEndThePullAndKeepEarlierPages)
{
    answerPage("limit=500", page({serverRow("first")}, "next"));
    // The refusal comes on the second page, after the first has been stored, and its status and
    // body must reach the caller in the error.
    answer("limit=500&cursor=next", Response{.status = 401, .body = "unauthorized"});
    try {
        pull();
        ADD_FAILURE() << "expected the server's refusal";
    } catch (const HistoryPullError& error) {
        EXPECT_EQ(error.kind(), HistoryPullError::Case::httpError);
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_EQ(error.body(), "unauthorized");
    }
    EXPECT_TRUE(stored("first"));
}

// A bad date or id costs one row, but a page whose structure does not fit is refused whole,
// because a missing or mistyped required key means the answer cannot be read as agreed.
TEST_F(HistoryPullServiceTest, APageThatDoesNotDecodeFailsAsAWhole)
{
    const struct {
        std::string body;
        const char* reason;
    } cases[] = {
        {R"({"records":[{"id":"no-text","confidence":1,"audio_duration_ms":1,"inference_time_ms":1,)"
         R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})",
         "a row without raw_text"},
        {page({serverRow("fraction", {{"audio_duration_ms", 1.5}})}, std::nullopt), "an integer with a fraction"},
        {page({serverRow("null-id", {{"id", nullptr}})}, std::nullopt), "a required key that is null"},
        {R"({"nextCursor":"a"})", "no records"},
        {"not json", "not JSON at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        answerPage("limit=500", c.body);
        // The type of the error is left open, as broken JSON and a wrong field may fail in
        // different ways.
        EXPECT_ANY_THROW(pull());
        EXPECT_EQ(db->count(), 0);
    }
}

TEST_F(HistoryPullServiceTest, AFloodingPageEndsThePullAsItArrives)
{
    // The body starts like JSON and then runs to four times the bound. The error must be the
    // transport's length error and not a decoding error, which would mean that the whole page had
    // been read first.
    answer("limit=500", Response{.body = "[", .floodBytes = HistoryPullService::maximumPageBytes * 4});
    try {
        pull();
        ADD_FAILURE() << "a page past its bound must not be buffered";
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.code(), platform::HttpError::Code::dataLengthExceedsMaximum) << error.what();
    }
}

TEST_F(HistoryPullServiceTest, CursorsAreEncodedAsQueryValues)
{
    answerPage("limit=500", page({}, "a b&c=d"));
    // The space becomes %20, & becomes %26 and = becomes %3D. Unencoded, "&c=d" would be a
    // parameter of its own, the query would miss this entry, and the 404 would end the pull.
    answerPage("limit=500&cursor=a%20b%26c%3Dd", page({}, std::nullopt));
    EXPECT_EQ(pull(), 0);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HistoryPullDates, TheFourFormsAreTriedInOrder)
{
    using std::chrono::milliseconds;
    // The same instant serves for several forms: 11:15:02 at +02:00 is 09:15:02 UTC, and a text
    // without a zone is read as UTC, whatever the local zone is.
    const auto second = *platform::Dates::parseISO8601("2025-01-31T09:15:02Z");
    const struct {
        const char* text;
        std::optional<TranscriptionRecord::Date> date;
        const char* reason;
    } cases[] = {
        {"2025-01-31T09:15:02.123Z", second + milliseconds(123), "ISO 8601 with fractional seconds"},
        {"2025-01-31T09:15:02Z", second, "ISO 8601 without"},
        {"2025-01-31T11:15:02+02:00", second, "ISO 8601 with an offset"},
        {"2025-01-31 09:15:02.123456", second + std::chrono::microseconds(123456), "six fraction digits, UTC"},
        {"2025-01-31 09:15:02", second, "plain, UTC"},
        {"31/01/2025", std::nullopt, "another order"},
        {"", std::nullopt, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A text that fits none of the forms gives no date and does not throw; this is what lets
        // the pull skip one row and carry on.
        EXPECT_EQ(HistoryPullService::parseDate(c.text), c.date);
    }
}

} // namespace
} // namespace tarnwell
