/*
 * Drives the public endpoint methods of APIClient against a local HTTP server. The table from
 * endpoints() describes a call, the request it must produce and the answer to serve; three tests
 * walk it, for accepted answers with and without routing, for a refused status, and for refused
 * bodies that are empty or not text. The remaining tests cover what the table cannot express:
 * paths that change with routing, status codes with their own meaning, escaping of ids, bodies
 * refused before sending, and cancellation. Routing is process-wide, so tests that need it hold a
 * RoutingGuard for as long as it should apply.
 */
#include "TarnwellCore/Sync/APIClient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellCore/tests/Sync/SyncTestSupport.hpp"

namespace tarnwell {
namespace {

using Response = platform::HttpTestServer::Response;
using sync_test::apiErrorOf;
using sync_test::await;
using sync_test::routingFor;
using sync_test::RoutingGuard;

// Deliberately different from "client-token", so the Authorization header shows which of the two
// credentials a call used.
constexpr const char* kIdentity = "6F1D2C3B-0000-4000-8000-00000000AAAA";

// Confidence is a parameter so that a test can pass NaN. The two times are 60 seconds apart and go
// out as 2025-03-03T11:06:40Z and 11:07:40Z.
SyncRecord record(std::string id, double confidence = 0.9)
{
    return SyncRecord{.id = std::move(id),
                      .raw_text = "hello",
                      .groq_status = 0,
                      .confidence = confidence,
                      .confidence_level = "soft",
                      .label = "accepted",
                      .detected_language = "en",
                      .audio_duration_ms = 1200,
                      .inference_time_ms = 80,
                      .created_at = platform::Dates::TimePoint(std::chrono::seconds(1'741'000'000)),
                      .updated_at = platform::Dates::TimePoint(std::chrono::seconds(1'741'000'060))};
}

// The audio length is a parameter so that a test can pass infinity; the default 2.5 is what the
// reportUsage row expects in its body.
UsageTracker::Event usageEvent(std::optional<double> audioSeconds = 2.5)
{
    return UsageTracker::Event{.clientEventId = "E1",
                               .eventTs = 1'741'000'000'000,
                               .provider = "groq",
                               .model = "whisper-large-v3-turbo",
                               .tier = "free",
                               .operation = "stt",
                               .audioSeconds = audioSeconds};
}

// Serves both the GET and the PUT row of /config/prompts, which check version 4 and the single
// term.
const std::string kPromptConfigBody =
    R"({"normalization_system":"n","edit_system":"e","terms":[{"term":"Tarn","hint":"h"}],"version":4,"updated_at":"2025-03-03"})";
const std::string kSuggestionBody = R"({"id":"s-1","type":"term","payload_json":"{}","status":"accepted"})";
// Built from kSuggestionBody, which must stay defined above: globals of one source file are
// initialized from top to bottom.
const std::string kReportBody =
    R"({"week_start":"2025-03-03","status":"success","retry_count":0,"records_dropped":1,"suggestions":[)" +
    kSuggestionBody + "]}";
const std::string kSummaryBody =
    R"({"range":"week","start_ts":1,"end_ts":2,"groups":[],"total_cost_usd_micros":5,"total_cost_usd":0.000005})";

// One endpoint: how to call it, the request it must make and the answer it gets. A row leaves out
// what a call without query, routing or body has.
struct Endpoint {
    std::string name;
    // Makes the call and checks the decoded answer. With a refused status await throws before the
    // check is evaluated, so the failure tests can reuse the same function.
    std::function<void(const APIClient&)> callAndCheck;
    std::string method;
    // Used twice: as the route to serve and as the path the request must have. Two rows may share
    // it, because the method is part of the route and each row is served just before its call.
    std::string path;
    // Written without the question mark; empty means the request must carry no query.
    std::string query;
    // Rows that leave it out get false, since omitted members of an aggregate are
    // value-initialized.
    bool routed; // sends the routing's identity when routing is configured
    // Also decides the expected Content-Type: no value means neither body nor header, while "{}"
    // counts as a body and needs the header.
    std::optional<std::string> body;
    // Empty where a row omits it, as for reportUsage and the report deletions, so those calls must
    // succeed on a 200 without a document.
    std::string answer;
    bool judgesStatusItself = false; // inline endpoints: a refused status is not logged
    bool notTextReadsEmpty = false;  // a refused body that is not UTF-8 reads as "" instead of "no body"
};

// Builds the whole table anew for each caller. A new endpoint needs only a row here to be covered
// by the three tests that walk it, provided its path does not depend on routing.
std::vector<Endpoint> endpoints()
{
    return {
        {.name = "health",
         .callAndCheck = [](const APIClient& c) { EXPECT_TRUE(await(c.health())); },
         .method = "GET",
         .path = "/health",
         .answer = R"({"status":"ok"})"},
        {.name = "deleteServerHistory",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.deleteServerHistory()), 12); },
         .method = "DELETE",
         .path = "/v1/sync/history",
         .routed = true,
         .answer = R"({"deleted":12})",
         .judgesStatusItself = true},
        {.name = "deleteAccount",
         .callAndCheck =
             [](const APIClient& c) {
                 // The count is the sum over the answer's map: 3 records and 4 reports give 7.
                 EXPECT_EQ(await(c.deleteAccount()),
                           (AccountDeletionResult{.deletedRowCount = 7, .alreadyDeleted = false}));
             },
         .method = "DELETE",
         .path = "/v1/identity/account",
         .routed = true,
         .answer = R"({"deleted":{"records":3,"reports":4}})",
         .judgesStatusItself = true},
        {.name = "getSyncPreference",
         .callAndCheck =
             [](const APIClient& c) {
                 // The wire key syncEnabled becomes enabled; false and 1234 differ from what a
                 // defaulted true or zero would give.
                 EXPECT_EQ(await(c.getSyncPreference()), (SyncPreference{.enabled = false, .updatedAt = 1234}));
             },
         .method = "GET",
         .path = "/v1/sync/preferences",
         .routed = true,
         .answer = R"({"syncEnabled":false,"updatedAt":1234})"},
        {.name = "setSyncPreference",
         .callAndCheck =
             [](const APIClient& c) {
                 EXPECT_EQ(await(c.setSyncPreference(true)), (SyncPreference{.enabled = true, .updatedAt = 99}));
             },
         .method = "PUT",
         .path = "/v1/sync/preferences",
         .routed = true,
         .body = R"({"syncEnabled":true})",
         .answer = R"({"syncEnabled":true,"updatedAt":99})"},
        {.name = "stats",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.stats()).total_records, 10); },
         .method = "GET",
         .path = "/stats",
         .routed = true,
         .answer = R"({"total_records":10,"corrected_count":2,"correction_rate":0.2})"},
        {.name = "getPromptConfig",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.getPromptConfig()).version, 4); },
         .method = "GET",
         .path = "/config/prompts",
         .routed = true,
         .answer = kPromptConfigBody},
        {.name = "putPromptConfig",
         .callAndCheck =
             [](const APIClient& c) {
                 // The expected version 3 travels in the request, while the answer carries version
                 // 4; the check looks only at the terms read back.
                 const PromptConfigUpdate update{
                     .terms = std::vector<PromptConfig::Term>{{.term = "Tarn", .hint = "h"}}, .expected_version = 3};
                 EXPECT_EQ(await(c.putPromptConfig(update)).terms.size(), 1u);
             },
         .method = "PUT",
         .path = "/config/prompts",
         .routed = true,
         .body = R"({"terms":[{"term":"Tarn","hint":"h"}],"expected_version":3})",
         .answer = kPromptConfigBody,
         .judgesStatusItself = true},
        {.name = "getLatestWeeklyReport",
         .callAndCheck =
             [](const APIClient& c) { EXPECT_EQ(await(c.getLatestWeeklyReport())->weekStart, "2025-03-03"); },
         .method = "GET",
         .path = "/weekly-reports/latest",
         .routed = true,
         .answer = kReportBody,
         .judgesStatusItself = true},
        {.name = "patchSuggestion",
         .callAndCheck =
             [](const APIClient& c) {
                 // The id becomes the last path segment, and 7 goes out as
                 // expected_config_version. The answer is the suggestion itself, whose status text
                 // is read back into the enum.
                 const auto result = await(c.patchSuggestion("s-1", SuggestionStatus::accepted, 7));
                 EXPECT_EQ(result.kind, SuggestionPatchResult::Kind::ok);
                 EXPECT_EQ(result.suggestion->status, SuggestionStatus::accepted);
             },
         .method = "PATCH",
         .path = "/weekly-reports/suggestions/s-1",
         .routed = true,
         .body = R"({"status":"accepted","expected_config_version":7})",
         .answer = kSuggestionBody,
         .judgesStatusItself = true,
         .notTextReadsEmpty = true},
        {.name = "generateReportNow",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.generateReportNow()).suggestions->size(), 1u); },
         .method = "POST",
         .path = "/weekly-reports/generate",
         .routed = true,
         .body = "{}",
         .answer = kReportBody},
        {.name = "listWeeklyReports",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.listWeeklyReports(20, 0)).size(), 1u); },
         .method = "GET",
         .path = "/weekly-reports",
         .query = "limit=20&offset=0",
         .routed = true,
         .answer = "{\"items\":[" + kReportBody + "]}"},
        {.name = "getWeeklyReport",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.getWeeklyReport("2025-03-03")).retryCount, 0); },
         .method = "GET",
         .path = "/weekly-reports/2025-03-03",
         .answer = kReportBody},
        {.name = "registerDeviceToken",
         .callAndCheck = [](const APIClient& c) { await(c.registerDeviceToken("tok-1", "macos")); },
         .method = "POST",
         .path = "/device-tokens/register",
         .body = R"({"token":"tok-1","platform":"macos"})",
         .answer = "ignored, not JSON"},
        {.name = "reportUsage",
         .callAndCheck = [](const APIClient& c) { await(c.reportUsage("mac-1", {usageEvent()})); },
         .method = "POST",
         .path = "/usage/report",
         .routed = true,
         .body =
             R"({"device_id":"mac-1","events":[{"client_event_id":"E1","event_ts":1741000000000,"provider":"groq","model":"whisper-large-v3-turbo","tier":"free","operation":"stt","audio_seconds":2.5}]})"},
        {.name = "getUsageSummary by device",
         .callAndCheck =
             [](const APIClient& c) {
                 // The flag true adds by_device=1 after the range; the following row passes false
                 // and expects range=today alone.
                 EXPECT_EQ(await(c.getUsageSummary(UsageSummary::Range::week, true)).totalCostUsdMicros, 5);
             },
         .method = "GET",
         .path = "/usage/summary",
         .query = "range=week&by_device=1",
         .routed = true,
         .answer = kSummaryBody},
        {.name = "getUsageSummary",
         .callAndCheck = [](const APIClient& c) { await(c.getUsageSummary(UsageSummary::Range::today, false)); },
         .method = "GET",
         .path = "/usage/summary",
         .query = "range=today",
         .routed = true,
         .answer = kSummaryBody},
        {.name = "deleteReports",
         .callAndCheck = [](const APIClient& c) { await(c.deleteReports("2025-03-03")); },
         .method = "DELETE",
         .path = "/weekly-reports",
         .query = "before=2025-03-03",
         .judgesStatusItself = true},
        {.name = "deleteAllReports",
         .callAndCheck = [](const APIClient& c) { await(c.deleteAllReports()); },
         .method = "DELETE",
         .path = "/weekly-reports/all",
         .judgesStatusItself = true},
        {.name = "trainingStatus",
         .callAndCheck = [](const APIClient& c) { EXPECT_TRUE(await(c.trainingStatus()).should_train); },
         .method = "GET",
         .path = "/training/status",
         .answer = R"({"should_train":true,"new_samples_count":1,"corrected_samples_count":0,"reason":"r"})"},
        {.name = "latestAdapter",
         .callAndCheck = [](const APIClient& c) { EXPECT_EQ(await(c.latestAdapter())->version, 3); },
         .method = "GET",
         .path = "/adapters/latest",
         .answer = R"({"version":3,"file_size":10,"sha256":"ab","samples_count":5,"created_at":"x"})"},
        {.name = "downloadAdapter",
         .callAndCheck =
             [](const APIClient& c) { EXPECT_EQ(await(c.downloadAdapter(3)), std::string("\x00\xff raw", 6)); },
         .method = "GET",
         .path = "/adapters/download/3",
         .answer = std::string("\x00\xff raw", 6)},
    };
}

// Gives each test its own server and a client whose own token is "client-token".
class APIClientEndpointsTest : public ::testing::Test {
protected:
    // Sets the answer for the row's method and path. Tests call it repeatedly for one route and
    // count on the newest answer replacing the earlier one.
    void serve(const Endpoint& endpoint, int status, std::string body)
    {
        server.route(endpoint.method, endpoint.path, Response{.status = status, .body = std::move(body)});
    }

    // Must stay above client, whose initializer asks the server for its base URL.
    platform::HttpTestServer server;
    APIClient client{server.baseURL(), "client-token"};
};

TEST_F(APIClientEndpointsTest, EachEndpointSendsItsRequestAndReadsItsAnswer)
{
    for (const bool routing : {false, true}) {
        // Lives for one whole pass over the table, so the first pass runs unconfigured and the
        // second with the identity in place.
        const RoutingGuard guard(routing ? std::optional(routingFor(kIdentity)) : std::nullopt);
        for (const auto& endpoint : endpoints()) {
            SCOPED_TRACE(endpoint.name + (routing ? " with routing" : " without routing"));
            serve(endpoint, 200, endpoint.answer);
            // The server keeps requests from earlier rows, so the count is compared with the one
            // before the call: exactly one more means neither a skipped request nor a repeated
            // one.
            const auto before = server.requests().size();
            endpoint.callAndCheck(client);
            const auto requests = server.requests();
            // Fatal on purpose: back() below needs at least one request, and with a wrong count it
            // could describe another row's call.
            ASSERT_EQ(requests.size(), before + 1);
            const auto& sent = requests.back();
            EXPECT_EQ(sent.method, endpoint.method);
            EXPECT_EQ(sent.path, endpoint.path);
            EXPECT_EQ(sent.query, endpoint.query);
            // Both conditions are needed. With routing on, stats must send the identity, while
            // health, whose row is not routed, still sends client-token.
            const std::string bearer = routing && endpoint.routed ? kIdentity : "client-token";
            EXPECT_EQ(sent.headers.value("Authorization"), "Bearer " + bearer);
            // A missing header reads as no value, so GET and DELETE rows also prove that no
            // Content-Type is sent.
            EXPECT_EQ(sent.headers.value("Content-Type"),
                      endpoint.body ? std::optional<std::string>("application/json") : std::nullopt);
            EXPECT_EQ(sent.body, endpoint.body.value_or(""));
        }
    }
}

TEST_F(APIClientEndpointsTest, RefusedStatusIsHttpErrorLoggedOnlyByTheSharedBuilders)
{
    const RoutingGuard guard(routingFor(kIdentity));
    for (const auto& endpoint : endpoints()) {
        SCOPED_TRACE(endpoint.name);
        serve(endpoint, 500, "down for maintenance");
        // Created anew for each row, so the lines compared below come from this call alone.
        const platform::ConsoleCapture console;
        // The expectations inside callAndCheck are not reached here, because await throws on the
        // 500 first.
        const APIError error = apiErrorOf([&] { endpoint.callAndCheck(client); });
        EXPECT_EQ(error.kind(), APIError::Case::httpError);
        EXPECT_EQ(error.statusCode(), 500);
        EXPECT_STREQ(error.what(), "HTTP 500: down for maintenance");
        // The error is the same for all rows; only the log differs. stats leaves one line, while
        // deleteAccount, which judges its status itself, leaves none.
        const auto expectedLines = endpoint.judgesStatusItself
                                       ? std::vector<std::string>{}
                                       : std::vector<std::string>{"[APIClient] HTTP 500: down for maintenance"};
        EXPECT_EQ(console.lines(), expectedLines);
    }
}

TEST_F(APIClientEndpointsTest, RefusedBodiesThatAreEmptyOrNotTextAreDescribedPlainly)
{
    // In the second body 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF occurs
    // nowhere in UTF-8.
    const struct {
        std::string body;
        std::string description;
        const char* reason;
    } cases[] = {
        {"", "HTTP error: 502", "an empty body names only the status"},
        {std::string("\xc3\x28\xff", 3), "HTTP 502: no body", "bytes that are not UTF-8 are not shown"},
    };
    for (const auto& c : cases) {
        for (const auto& endpoint : endpoints()) {
            SCOPED_TRACE(endpoint.name + ": " + c.reason);
            serve(endpoint, 502, c.body);
            // Only the row marked notTextReadsEmpty departs from the case's text. For the
            // undecodable bytes patchSuggestion gives "HTTP error: 502", where stats gives "HTTP
            // 502: no body"; for the empty body both give the first form.
            const bool readsEmpty = endpoint.notTextReadsEmpty && !c.body.empty();
            EXPECT_STREQ(apiErrorOf([&] { endpoint.callAndCheck(client); }).what(),
                         readsEmpty ? "HTTP error: 502" : c.description.c_str());
        }
    }
}

TEST_F(APIClientEndpointsTest, UploadPathAndBearerFollowTheRoutingOfEachCall)
{
    // Upload is not in the table because its path, not only its bearer, changes with routing. The
    // second answer carries a null skipped, which must decode as well as a missing one.
    server.route("POST", "/sync/upload", Response{.body = R"({"accepted":1,"duplicates":0})"});
    server.route("POST", "/v1/sync/upload", Response{.body = R"({"accepted":1,"skipped":null,"duplicates":0})"});
    EXPECT_EQ(await(client.uploadRecords("install-1", {record("A")})), (SyncResponse{.accepted = 1, .duplicates = 0}));
    {
        // The block limits routing to the second upload. The client object is the same one, so
        // path and bearer must be chosen at each call and not when the client is constructed.
        const RoutingGuard guard(routingFor(kIdentity));
        await(client.uploadRecords("install-1", {record("B")}));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/sync/upload");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer client-token");
    EXPECT_EQ(requests[1].path, "/v1/sync/upload");
    EXPECT_EQ(requests[1].headers.value("Authorization"), std::string("Bearer ") + kIdentity);
    // Compares the exact text, so key order, the plain 0.9 and UTC times in whole seconds are all
    // part of the expectation.
    EXPECT_EQ(requests[0].body,
              R"({"device_id":"install-1","records":[{"id":"A","raw_text":"hello","groq_status":0,"confidence":0.9,)"
              R"("confidence_level":"soft","label":"accepted","detected_language":"en","audio_duration_ms":1200,)"
              R"("inference_time_ms":80,"created_at":"2025-03-03T11:06:40Z","updated_at":"2025-03-03T11:07:40Z"}]})");
}

TEST_F(APIClientEndpointsTest, NonFiniteNumbersAreRefusedBeforeAnythingIsSent)
{
    // Routing has to be on: without it uploadMemSamples sends nothing at all, and the third case
    // would not reach the check of its numbers.
    const RoutingGuard guard(routingFor(kIdentity));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::function<void()> call;
        // A JSON pointer to the offending value, searched for with its quotes so that a longer
        // path cannot match. Records count from zero: A with 0.9 passes, and B, the second record,
        // is reported as /records/1.
        std::string place;
        const char* reason;
    } cases[] = {
        {[&] {
             await(client.uploadRecords("d", {record("A"), record("B", nan)}));
         },
         "\"/records/1/confidence\"", "a NaN confidence would otherwise go out as null"},
        {[&] { await(client.reportUsage("d", {usageEvent(inf)})); }, "\"/events/0/audio_seconds\"",
         "an infinite audio length"},
        {[&] {
             await(client.uploadMemSamples({{{"rss", -inf}}}));
         },
         "\"/records/0/rss\"", "diagnostics values are checked too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            c.call();
            // ADD_FAILURE records the miss without leaving the test, so the remaining cases still
            // run.
            ADD_FAILURE() << "expected the body to be refused";
        } catch (const nlohmann::json::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.place), std::string::npos) << error.what();
        }
    }
    // Checked once after all cases: not even the valid first record of the first case may have
    // gone out.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(APIClientEndpointsTest, AccountDeletionReadsItsAnswerLeniently)
{
    // Only 404 is turned into a result here; the 500 and 502 of the table tests still make
    // deleteAccount throw. In the last case the largest 64-bit value plus 1 stays at that largest
    // value.
    const struct {
        int status;
        std::string body;
        AccountDeletionResult expected;
        const char* reason;
    } cases[] = {
        {404, "no such account", {.deletedRowCount = 0, .alreadyDeleted = true}, "the account is already gone"},
        {200, "<html>", {.deletedRowCount = 0, .alreadyDeleted = false}, "an unreadable answer deletes nothing"},
        {204, "", {.deletedRowCount = 0, .alreadyDeleted = false}, "an empty answer deletes nothing"},
        {200,
         R"({"deleted":{"a":9223372036854775807,"b":1}})",
         {.deletedRowCount = std::numeric_limits<std::int64_t>::max(), .alreadyDeleted = false},
         "a sum past the integer range saturates instead of overflowing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        server.route("DELETE", "/v1/identity/account", Response{.status = c.status, .body = c.body});
        EXPECT_EQ(await(client.deleteAccount()), c.expected);
    }
}

TEST_F(APIClientEndpointsTest, StatusRulesOfSingleEndpoints)
{
    // For this endpoint 409 has its own error kind with a fixed text; the served "version
    // mismatch" does not show up in it.
    server.route("PUT", "/config/prompts", Response{.status = 409, .body = "version mismatch"});
    const APIError conflict =
        apiErrorOf([&] { await(client.putPromptConfig(PromptConfigUpdate{.expected_version = 1})); });
    EXPECT_EQ(conflict.kind(), APIError::Case::conflict);
    EXPECT_STREQ(conflict.what(), "Config changed on another device \u2014 refresh to see latest");

    // A retry reports its outcome as a bool: 200 gives true, while 202 and 500 give false without
    // throwing. The body "x" is not JSON, so it must not be parsed.
    for (const int status : {200, 202, 500}) {
        server.route("POST", "/weekly-reports/2025-03-03/retry", Response{.status = status, .body = "x"});
        EXPECT_EQ(await(client.reviveReport("2025-03-03")), status == 200) << status;
    }
    EXPECT_EQ(server.requests().back().body, "{}");

    // A readable answer with another status text gives false and not an error.
    server.route("GET", "/health", Response{.body = R"({"status":"OK"})"});
    EXPECT_FALSE(await(client.health())) << "the status must be exactly \"ok\"";

    // The bare text null means there is no adapter. The same word with a newline after it no
    // longer counts as that and ends in a JSON exception.
    server.route("GET", "/adapters/latest", Response{.body = "null"});
    EXPECT_EQ(await(client.latestAdapter()), std::nullopt);
    server.route("GET", "/adapters/latest", Response{.body = "null\n"});
    EXPECT_THROW(await(client.latestAdapter()), nlohmann::json::exception);

    // A 204 passes the status check, but stats still needs a document, so the empty body fails in
    // decoding.
    server.route("GET", "/stats", Response{.status = 204});
    EXPECT_THROW(await(client.stats()), nlohmann::json::exception) << "success without a document";
}

TEST_F(APIClientEndpointsTest, WeeklyStatusRules)
{
    // Absence is told by the status, not by the empty body: 204 gives no report, while 200 with
    // the same empty body is a decoding error.
    server.route("GET", "/weekly-reports/latest", Response{.status = 204});
    EXPECT_EQ(await(client.getLatestWeeklyReport()), std::nullopt) << "no report yet";
    server.route("GET", "/weekly-reports/latest", Response{.status = 200});
    EXPECT_THROW(await(client.getLatestWeeklyReport()), nlohmann::json::exception);

    const struct {
        int status;
        // No value means the call must throw and not return a result.
        std::optional<SuggestionPatchResult::Kind> kind;
        const char* reason;
    } decisions[] = {
        {404, SuggestionPatchResult::Kind::notFound, "the suggestion is gone"},
        {409, SuggestionPatchResult::Kind::conflict, "the configuration changed since"},
        {201, std::nullopt, "only exactly 200 is a decision"},
    };
    for (const auto& d : decisions) {
        SCOPED_TRACE(d.reason);
        // The route is registered with a plain space although the request line carries %20, so the
        // server matches on the decoded path.
        server.route("PATCH", "/weekly-reports/suggestions/s 1", Response{.status = d.status, .body = "x"});
        if (d.kind) {
            EXPECT_EQ(await(client.patchSuggestion("s 1", SuggestionStatus::rejected, std::nullopt)).kind, *d.kind);
        } else {
            // 201 is a success code, yet it surfaces as an APIError carrying 201, because a
            // decision needs exactly 200.
            EXPECT_EQ(apiErrorOf([&] {
                          await(client.patchSuggestion("s 1", SuggestionStatus::rejected, std::nullopt));
                      }).statusCode(),
                      201);
        }
    }
    // target keeps the escapes as they were sent, so this is where the encoded space can be seen.
    EXPECT_EQ(server.requests().back().target, "/weekly-reports/suggestions/s%201");
    EXPECT_EQ(server.requests().back().body, R"({"status":"rejected"})") << "no version: status alone";
}

TEST_F(APIClientEndpointsTest, IdsFromTheServiceStayOneSegmentOfTheirEndpoint)
{
    const struct {
        std::string id;
        // Dots are escaped only when they make up the whole segment: ".." becomes %2E%2E, but
        // inside the first id they stay, because the escaped slashes already keep it in one piece.
        std::string encoded;
        const char* reason;
    } ids[] = {
        {"../../device-tokens/register", "..%2F..%2Fdevice-tokens%2Fregister", "slashes would climb out of the path"},
        {"..", "%2E%2E", "a dot segment alone is removed by the client"},
        {".", "%2E", "so is the single dot"},
        {"a?b#c%d", "a%3Fb%23c%25d", "query and fragment marks and the escape mark itself"},
    };
    // Hides the endpoints() function within this test. before and after enclose the id, so the
    // retry path also shows that the text behind the id survives.
    const struct {
        const char* method;
        std::string before;
        std::string after;
        std::function<void(const APIClient&, const std::string&)> call;
    } endpoints[] = {
        {"PATCH", "/weekly-reports/suggestions/", "",
         [](const APIClient& c, const std::string& id) {
             (void)await(c.patchSuggestion(id, SuggestionStatus::accepted, std::nullopt));
         }},
        {"POST", "/weekly-reports/", "/retry",
         [](const APIClient& c, const std::string& week) { (void)await(c.reviveReport(week)); }},
        {"GET", "/weekly-reports/", "",
         [](const APIClient& c, const std::string& week) { (void)await(c.getWeeklyReport(week)); }},
    };
    for (const auto& endpoint : endpoints) {
        for (const auto& id : ids) {
            SCOPED_TRACE(endpoint.before + " " + id.reason);
            try {
                endpoint.call(client, id.id);
            } catch (const std::exception&) {
                // Nothing answers these paths: only the request matters.
            }
            // Taken as a copy of the newest request. Had a call sent nothing, the comparison below
            // would meet the previous id's target and fail.
            const auto sent = server.requests().back();
            EXPECT_EQ(sent.method, endpoint.method);
            // For example, reviveReport("..") must send /weekly-reports/%2E%2E/retry.
            EXPECT_EQ(sent.target, endpoint.before + id.encoded + endpoint.after);
        }
    }
}

TEST_F(APIClientEndpointsTest, DiagnosticsGoOutOnlyWithRouting)
{
    server.route("POST", "/v1/diag/taps", Response{});
    server.route("POST", "/v1/diag/mem", Response{});
    // The keys go out in the order given here, app before taps, as the exact body comparison below
    // requires.
    const std::vector<APIClient::DiagnosticsRecord> records{{{"app", "Mail"}, {"taps", 3}}};
    // Without routing both calls finish normally and send nothing, so callers need not check the
    // routing first.
    await(client.uploadDeadTaps(records));
    await(client.uploadMemSamples(records));
    EXPECT_TRUE(server.requests().empty());

    // Stays in force to the end of the test; the same client and records now produce one request
    // each.
    const RoutingGuard guard(routingFor(kIdentity));
    await(client.uploadDeadTaps(records));
    await(client.uploadMemSamples(records));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/diag/taps");
    EXPECT_EQ(requests[1].path, "/v1/diag/mem");
    EXPECT_EQ(requests[0].body, R"({"records":[{"app":"Mail","taps":3}]})");
    EXPECT_EQ(requests[0].headers.value("Authorization"), std::string("Bearer ") + kIdentity);
}

TEST_F(APIClientEndpointsTest, ServerThatNeverAnswersHoldsOnlyTheCallThatWaits)
{
    // The gate is not opened in this test, so the usage report stays unanswered until it is
    // cancelled.
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    server.route("POST", "/usage/report", Response{.holdUntil = gate});
    platform::ManualExecutor executor;
    const auto waiting = platform::spawn(executor, client.reportUsage("d", {usageEvent()}));
    // The spawned call advances only while this executor runs. Running it and then waiting for the
    // server to see the request makes sure that the call is truly pending before anything else
    // happens.
    executor.runUntilIdle();
    server.waitForRequests(1);

    server.route("GET", "/health", Response{.body = R"({"status":"ok"})"});
    EXPECT_TRUE(await(client.health())) << "other calls are not queued behind the silent one";

    waiting.cancel();
    // Cancelling only asks the task to stop; the executor must run until it is done before get()
    // can rethrow the cancellation.
    executor.runUntil([&] { return waiting.isDone(); });
    EXPECT_THROW(waiting.get(), platform::CancellationError);
}

} // namespace
} // namespace tarnwell
