/*
 * Calls the cascade's clean-up and edit operations against one local HTTP server that plays the
 * provider hosts and the proxy. A test scripts replies by path, sets keys and routing mode, awaits
 * a call, and then checks the returned text or error, the recorded requests, the usage events and
 * the log. Routing mode decides which rows may be called and whose key they carry; the kind of
 * failure decides whether the next row is tried or the error reaches the caller. Requests and
 * events pile up over a test, so later counts are running totals. Timing tests bring their own
 * executor and clock.
 */
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <gtest/gtest.h>

#include "ScriptedCascade.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/HttpError.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/CascadeLLMError.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Response = platform::HttpTestServer::Response;
using Recorded = platform::HttpTestServer::RecordedRequest;
using cloudtest::deepSeekPath;
using cloudtest::geminiPath;
using cloudtest::groqPath;
using cloudtest::RoutingGuard;
using cloudtest::status;

// 2025-01-06 00:00:00 UTC, where the manual clock's wall time starts.
constexpr std::int64_t manualWallStartMs = 1736121600000;

// Replies report token counts unless a test says otherwise.
Response reply(const std::string& content,
               const std::string& usage = R"(,"usage":{"prompt_tokens":7,"completion_tokens":2})")
{
    // The usage text is a JSON fragment that begins with its own comma, so an override has to keep
    // that comma for the body to stay valid.
    return cloudtest::reply(content, usage);
}

class CascadeLLMServiceTest : public ::testing::Test {
protected:
    // Keys for all four rows make the whole table eligible in direct mode. Tests narrow it by
    // replacing developerKeys.
    CascadeLLMServiceTest() { credentials.developerKeys = cloudtest::everyDeveloperKey(); }

    // Both Groq rows post to the same path, so their replies are scripted together: the first is
    // for Groq-Free, the second for Groq-Paid.
    void routeGroq(Response free, Response paid) { cloudtest::routeGroq(server, std::move(free), std::move(paid)); }

    // Pairs each path with its bearer, because the key is what tells the two Groq rows apart. A
    // request without the header shows as "-" and so fails the comparison visibly.
    std::vector<std::string> calledPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.path + " " + request.headers.value("Authorization").value_or("-"));
        }
        return paths;
    }

    std::string proxyBase() const { return server.baseURL() + "/api"; }

    // A single server for all hosts records the requests in one sequence, which is what lets tests
    // check the order across providers.
    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    // Reads the server's URL and takes the credentials, so both must be declared above it. The
    // references below bind into it.
    cloudtest::ScriptedCascade cascade{
        credentials, {.groq = server.baseURL(), .gemini = server.baseURL(), .deepSeek = server.baseURL()}};
    cloudtest::FakePrompts& prompts = cascade.prompts;
    UsageTracker& usage = cascade.usage;
    CascadeLLMService& service = cascade.service;
};

TEST_F(CascadeLLMServiceTest, DeveloperKeyCallSendsTheExactRequestAndRecordsOneEvent)
{
    // The reply is padded with spaces and a newline to show that the result is trimmed. Its token
    // counts, 31 and 4, differ from the default 7 and 2, so the event must have taken them from
    // this reply.
    routeGroq(reply("  Hello, world.\n", R"(,"usage":{"prompt_tokens":31,"completion_tokens":4})"), status(500));
    // 2500 ms is above the limit of the short-audio guard, so the text goes to the model.
    const auto result = cloudtest::await(service.normalize("hello world um", 2500));
    EXPECT_EQ(result, (NormalizationResult{.normalized = "Hello, world.", .formatted = std::nullopt}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, groqPath);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer free-key");
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    // Parsed JSON makes spacing and key order irrelevant while an unexpected or missing field
    // still fails. dump() quotes and escapes the prompt so that it can be spliced into the raw
    // JSON text.
    EXPECT_EQ(Json::parse(requests[0].body),
              Json::parse(R"({
        "model": "openai/gpt-oss-120b",
        "messages": [
            {"role": "system", "content": )" +
                          Json(CascadeLLMService::appendLanguageConstraint("clean up", "en")).dump() + R"(},
            {"role": "user", "content": "### RAW TEXT:\n\"\"\"\nhello world um\n\"\"\""}
        ],
        "max_tokens": 2048,
        "temperature": 0.3,
        "reasoning_effort": "low",
        "include_reasoning": false
    })"));

    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(platform::Uuid::isValid(events[0].clientEventId));
    // A valid id would pass the check above in either case; comparing it with its own uppercased
    // form pins upper case.
    EXPECT_EQ(events[0].clientEventId, platform::Text::uppercased(events[0].clientEventId));
    EXPECT_EQ(events[0].eventTs, manualWallStartMs);
    EXPECT_EQ(events[0].provider, "groq");
    EXPECT_EQ(events[0].model, "openai/gpt-oss-120b");
    EXPECT_EQ(events[0].tier, "free");
    EXPECT_EQ(events[0].operation, "normalize");
    EXPECT_EQ(events[0].inputTokens, 31);
    EXPECT_EQ(events[0].outputTokens, 4);
    EXPECT_EQ(events[0].audioSeconds, std::nullopt);
    EXPECT_EQ(events[0].latencyMs, 0) << "the manual clock did not move";
    EXPECT_EQ(events[0].recordId, std::nullopt);
    // Keys are looked up row by row as the cascade gets to them. Groq-Free answers here, so the
    // keys of the later rows are not read.
    EXPECT_EQ(credentials.developerReads(),
              (std::vector<std::pair<std::string, std::string>>{{"groq_api_key", "GROQ_API_KEY"}}));
    EXPECT_NE(credentials.readThreads().at(0), std::this_thread::get_id())
        << "keychain reads stay off the caller's executor";
}

TEST_F(CascadeLLMServiceTest, EachFailureClassOfASingleProvider)
{
    // With one key the other rows are skipped, so a retryable error reaches the caller just as a
    // fatal one does, and each class can be checked by itself.
    credentials.developerKeys = {{"groq_api_key", "free-key"}};
    // Longer than the 200 characters the log shows, so the full text in the exception and the cut
    // text in the log can be told apart.
    const std::string longBody(300, 'x');
    struct Case {
        std::string reason;
        Response response;
        std::optional<CascadeLLMError::Case> kind; // absent: not a CascadeLLMError
        std::string description;
    };
    // The status is judged before the body: a 429 that mentions response_format stays a rate
    // limit, while a 400 counts as a format refusal even when written "Response Format", with a
    // space and capitals. An empty choices list gives the cascade's own emptyResponse, but a
    // choice without content surfaces as a JSON exception.
    const std::vector<Case> cases{
        {"429 wins over a body naming the format", status(429, "response_format"), CascadeLLMError::Case::rateLimited,
         "Rate limited by Groq-Free"},
        {"5xx carries the whole body", status(503, longBody), CascadeLLMError::Case::serverError,
         "Groq-Free server error: " + longBody},
        {"400 naming the format in any case", status(400, "Unknown Response Format type"),
         CascadeLLMError::Case::responseFormatUnsupported,
         "Groq-Free rejected response_format (E-1573, skipping): Unknown Response Format type"},
        {"400 otherwise", status(400, "bad"), CascadeLLMError::Case::apiError,
         "LLM API error: Groq-Free HTTP 400: bad"},
        {"401 is a refused key", status(401, "invalid key"), CascadeLLMError::Case::apiError,
         "LLM API error: Groq-Free HTTP 401: invalid key"},
        {"404 with a body that is not UTF-8", status(404, "\xFF\xFE"), CascadeLLMError::Case::apiError,
         "LLM API error: Groq-Free HTTP 404: unknown"},
        {"success without choices", Response{.body = R"({"choices":[]})"}, CascadeLLMError::Case::emptyResponse,
         "Groq-Free returned empty response"},
        {"garbage success body", Response{.body = "<html>oops</html>"}, std::nullopt, ""},
        {"success without content", Response{.body = R"({"choices":[{"message":{}}]})"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A fresh tracker and service for each case keep one case's events out of the next one's
        // check.
        UsageTracker tracker;
        CascadeLLMService single{{.credentials = credentials,
                                  .usage = tracker,
                                  .hosts = {.groq = server.baseURL()},
                                  .blockingPool = platform::ThreadPool::shared()},
                                 prompts};
        server.route("POST", groqPath, c.response);
        platform::LogCapture log;
        try {
            (void)cloudtest::await(single.editText("text", "do it"));
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << c.reason << ": no error";
        } catch (const CascadeLLMError& error) {
            // Wrapping the kind in an optional also catches the opposite mistake: a case that
            // expects a JSON exception but gets a CascadeLLMError compares unequal to nullopt.
            EXPECT_EQ(std::optional(error.kind()), c.kind) << c.reason;
            EXPECT_EQ(error.what(), c.description) << c.reason;
        } catch (const nlohmann::json::exception&) {
            EXPECT_EQ(c.kind, std::nullopt) << c.reason << ": a decoding error passes through";
        }
        EXPECT_TRUE(tracker.queuedEvents().empty()) << c.reason << ": a failed call records nothing";
        if (c.response.status == 503) {
            const auto messages = log.messages();
            // Looks for a whole message, not a part of one. A search for a part would also accept
            // a line that shows all 300 characters.
            EXPECT_NE(std::find(messages.begin(), messages.end(),
                                "[CascadeLLM] Groq-Free: HTTP 503 body=" + std::string(200, 'x')),
                      messages.end())
                << "the status line shows at most 200 characters of the body";
        }
    }
}

TEST_F(CascadeLLMServiceTest, RetryableFailuresMoveDownTheTableInOrder)
{
    // Makes the rows that support a schema send response_format, which the checks on the request
    // bodies below depend on.
    prompts.format = "json_schema";
    // Each retryable class occurs once on the way down: a rate limit on Groq-Free, a server error
    // on Gemini and a format refusal on Groq-Paid. Only DeepSeek is left to answer.
    routeGroq(status(429), status(400, R"({"error":"response_format is not supported"})"));
    server.route("POST", geminiPath, status(502, "bad gateway"));
    server.route("POST", deepSeekPath, reply("Cleaned."));
    platform::LogCapture log;

    const auto result = cloudtest::await(service.normalize("a spoken sentence", std::nullopt));
    EXPECT_EQ(result.normalized, "Cleaned.");
    EXPECT_EQ(calledPaths(), (std::vector<std::string>{std::string(groqPath) + " Bearer free-key",
                                                       std::string(geminiPath) + " Bearer gemini-key",
                                                       std::string(groqPath) + " Bearer paid-key",
                                                       std::string(deepSeekPath) + " Bearer deepseek-key"}));
    const auto requests = server.requests();
    // Each row was called once, so the request index equals the row's place in the table.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(Json::parse(requests[i].body).contains("response_format")) << requests[i].path;
    }
    EXPECT_FALSE(Json::parse(requests[3].body).contains("response_format")) << "DeepSeek takes no schema";
    EXPECT_EQ(Json::parse(requests[3].body)["model"], "deepseek-v4-flash");
    EXPECT_FALSE(Json::parse(requests[3].body).contains("reasoning_effort"));

    const auto events = usage.queuedEvents();
    // Only the row that answered is metered; the three failed attempts leave no event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].provider, "deepseek");
    EXPECT_EQ(events[0].tier, "");
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: HTTP 429 rate-limited"));
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: retryable error \u2192 trying next: Rate limited by Groq-Free"));
    EXPECT_TRUE(log.contains("[CascadeLLM] Gemini-FlashLite: retryable error \u2192 trying next: Gemini-FlashLite "
                             "server error: bad gateway"));
    EXPECT_TRUE(log.contains("[CascadeLLM] DeepSeek: success (op=normalize)"));
}

TEST_F(CascadeLLMServiceTest, TheLastRetryableErrorIsTheResultAndAFatalOneStopsAtOnce)
{
    // All four rows fail in a retryable way, so the caller gets the last row's error, not the
    // first one's and not allProvidersFailed.
    routeGroq(status(429), status(500, "paid down"));
    server.route("POST", geminiPath, status(429));
    server.route("POST", deepSeekPath, status(503, "deep down"));
    const auto last = cloudtest::errorOf<CascadeLLMError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(last);
    EXPECT_STREQ(last->what(), "DeepSeek server error: deep down");
    EXPECT_EQ(server.requests().size(), 4u);

    platform::LogCapture log;
    // The new route replaces the earlier Groq replies. The 401 is fatal, so Groq-Paid's reply must
    // stay unused, and the total of five requests is the four from above plus this one.
    routeGroq(status(401, "invalid api key"), reply("never"));
    const auto fatal = cloudtest::errorOf<CascadeLLMError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->kind(), CascadeLLMError::Case::apiError);
    EXPECT_EQ(server.requests().size(), 5u) << "later rows are not tried";
    // The log gives the error as case name and detail, unlike what(), which begins with "LLM API
    // error:".
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: non-retryable error, throwing: apiError(Groq-Free HTTP 401: "
                             "invalid api key)"));
}

TEST_F(CascadeLLMServiceTest, RowsWithoutKeysAreSkipped)
{
    // An empty key counts as no key, so this one entry leaves the whole table without a usable
    // row.
    credentials.developerKeys = {{"groq_api_key", ""}};
    platform::LogCapture log;
    const auto none = cloudtest::errorOf<CascadeLLMError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(none);
    // No row was attempted, so there is no provider error to pass on and the general one is
    // thrown.
    EXPECT_EQ(none->kind(), CascadeLLMError::Case::allProvidersFailed);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: no API key, skipping"));
    EXPECT_TRUE(log.contains("[CascadeLLM] DeepSeek: no API key, skipping"));

    // The same service picks up the new key on its next call, so the earlier lack of keys is not
    // remembered.
    credentials.developerKeys = {{"deepseek_api_key", "deepseek-key"}};
    server.route("POST", deepSeekPath, reply("edited"));
    EXPECT_EQ(cloudtest::await(service.editText("a", "b")), "edited");
    EXPECT_EQ(calledPaths(), (std::vector<std::string>{std::string(deepSeekPath) + " Bearer deepseek-key"}));
}

TEST_F(CascadeLLMServiceTest, ProxyModeCallsOnlyTheProxiableRowsWithTheAccountBearer)
{
    // The guard has to live as long as the calls that should use this routing, here up to the end
    // of the test.
    const RoutingGuard routing(cloudtest::routing(proxyBase(), AIProxyMode::proxy));
    // Only Gemini-FlashLite and Groq-Paid have a proxy endpoint. Both are rate limited first, so
    // the call walks through the two of them and fails with the second one's error.
    server.route("POST", "/api/v1/proxy/gemini", status(429));
    server.route("POST", "/api/v1/proxy/groq-llm", status(429));
    platform::LogCapture log;
    const auto limited =
        cloudtest::errorOf<CascadeLLMError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(limited);
    // On the proxy road the error names the endpoint path, not the table row.
    EXPECT_STREQ(limited->what(), "Rate limited by v1/proxy/groq-llm");
    // Both requests carry the same account bearer, although the fixture holds developer keys for
    // these rows.
    EXPECT_EQ(calledPaths(), (std::vector<std::string>{"/api/v1/proxy/gemini Bearer identity-uuid",
                                                       "/api/v1/proxy/groq-llm Bearer identity-uuid"}));
    EXPECT_TRUE(credentials.developerReads().empty()) << "the proxy road reads no keys";
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: skipped in commercial mode (non-proxiable)"));
    EXPECT_TRUE(log.contains("[CascadeLLM] DeepSeek: skipped in commercial mode (non-proxiable)"));
    EXPECT_TRUE(log.contains("[CascadeLLM] Gemini-FlashLite: proxy HTTP 429 rate-limited (path=v1/proxy/gemini)"));
    EXPECT_TRUE(log.contains("[CascadeLLM] Gemini-FlashLite: proxy retryable error \u2192 trying next: Rate limited by "
                             "v1/proxy/gemini"));

    // Replacing only the Gemini route is enough, as it is the first proxied row. The single event
    // below belongs to this call, because the rate-limited one recorded nothing.
    server.route("POST", "/api/v1/proxy/gemini", reply("via proxy"));
    EXPECT_EQ(cloudtest::await(service.editText("a", "b")), "via proxy");
    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    // The provider gets a suffix and the tier is "commercial", so proxied use can be told from
    // direct use. The model is still reported under its own name.
    EXPECT_EQ(events[0].provider, "gemini_proxy");
    EXPECT_EQ(events[0].tier, "commercial");
    EXPECT_EQ(events[0].model, "gemini-2.5-flash-lite");
    EXPECT_EQ(events[0].operation, "edit");
}

TEST_F(CascadeLLMServiceTest, ProxyBaseWithOrWithoutTrailingSlashReachesOneEndpoint)
{
    server.route("POST", "/api/v1/proxy/gemini", reply("ok"));
    // The base is joined with "v1/proxy/gemini", so both spellings must produce exactly one slash
    // between them. A doubled or missing slash would give a different target.
    for (const auto& base : {proxyBase(), proxyBase() + "/"}) {
        // Scoped to the loop body, so one base's routing ends before the next one is set.
        const RoutingGuard routing(cloudtest::routing(base, AIProxyMode::proxy));
        EXPECT_EQ(cloudtest::await(service.editText("a", "b")), "ok") << base;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/proxy/gemini");
    EXPECT_EQ(requests[1].target, "/api/v1/proxy/gemini");
}

TEST_F(CascadeLLMServiceTest, OwnKeysModeUsesTheUsersKeysAndLabelsTheEvent)
{
    // A proxy base is configured as well, yet the requests in this mode go to the provider paths.
    const RoutingGuard routing(cloudtest::routing(proxyBase(), AIProxyMode::byokDirect));
    platform::LogCapture log;
    // The fixture's developer keys are still in place here, so the failure also shows that this
    // mode does not fall back to them.
    const auto none = cloudtest::errorOf<CascadeLLMError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind(), CascadeLLMError::Case::allProvidersFailed) << "no own key stored: nothing is sent";
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.contains("[CascadeLLM] Groq-Free: BYOK key absent, skipping"));
    EXPECT_TRUE(log.contains("[CascadeLLM] DeepSeek: no BYOK slot, skipping in byokDirect mode"));

    // Groq-Free has no own key and is passed over, which makes Gemini-FlashLite the first row to
    // send a request.
    credentials.ownKeys = {{BYOKProvider::gemini, "own-gemini"}};
    server.route("POST", geminiPath, reply("gemini answer"));
    EXPECT_EQ(cloudtest::await(service.editText("a", "b")), "gemini answer");
    EXPECT_EQ(calledPaths(), (std::vector<std::string>{std::string(geminiPath) + " Bearer own-gemini"}));
    EXPECT_TRUE(log.contains("[CascadeLLM] Gemini-FlashLite: byok success (op=edit)"));
    EXPECT_TRUE(credentials.developerReads().empty());
    ASSERT_EQ(usage.queuedEvents().size(), 1u);
    EXPECT_EQ(usage.queuedEvents()[0].provider, "gemini_byok");
    EXPECT_EQ(usage.queuedEvents()[0].tier, "live");

    // Replaces the Gemini key, so both Groq rows are eligible again and Gemini is skipped between
    // them.
    credentials.ownKeys = {{BYOKProvider::groq, "own-groq"}};
    int groqCalls = 0;
    // Both Groq rows send the same path and the same own key, so neither can select the reply.
    // Counting the calls does: the first is Groq-Free and gets the 429, the second is Groq-Paid.
    server.route("POST", groqPath,
                 [&groqCalls](const Recorded&) { return ++groqCalls == 1 ? status(429) : reply("second try"); });
    EXPECT_EQ(cloudtest::await(service.editText("a", "b")), "second try");
    const auto requests = server.requests();
    // One Gemini request from the earlier call plus two Groq requests from this one.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer own-groq");
    EXPECT_EQ(requests[2].headers.value("Authorization"), "Bearer own-groq") << "Groq-Paid with the same own key";
    ASSERT_EQ(usage.queuedEvents().size(), 2u);
    EXPECT_EQ(usage.queuedEvents()[1].provider, "groq_byok");
    // The tier follows the row that answered, so the same own key is labelled "paid" here.
    EXPECT_EQ(usage.queuedEvents()[1].tier, "paid");
}

TEST_F(CascadeLLMServiceTest, AProviderThatNeverAnswersTimesOutOnTheTaskClock)
{
    // The closed gate keeps the server from answering, so only the clock can end the call.
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    routeGroq(Response{.body = "{}", .holdUntil = gate}, reply("unused"));
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    cloudtest::Driven<std::string> call(executor, clock, service.editText("a", "b"));
    // The call has to be waiting on the server before time moves, otherwise the steps around the
    // limit below would measure nothing.
    cloudtest::runUntilRequests(executor, server, 1);
    // One millisecond short of the limit no work may become ready on the executor. The next
    // millisecond must end the call, which pins the limit exactly.
    clock.advance(CascadeLLMService::timeouts.sessionResource - 1ms);
    EXPECT_EQ(executor.pending(), 0u);
    clock.advance(1ms);
    // The timeout arrives as an HttpError, not as a CascadeLLMError, and is not retried on the
    // next row.
    const auto timedOut = cloudtest::errorOf<platform::HttpError>([&] { (void)call.finish(); });
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->code(), platform::HttpError::Code::timedOut);
    EXPECT_EQ(server.requests().size(), 1u) << "a transport failure ends the cascade";
    EXPECT_TRUE(usage.queuedEvents().empty());
    // Releases the held reply so that the server is not still waiting on the gate when the fixture
    // is torn down.
    gate->open();
}

TEST_F(CascadeLLMServiceTest, ACancelledCallerEndsItsRequestAtOnce)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    routeGroq(Response{.body = "{}", .holdUntil = gate}, reply("unused"));
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    // 3000 ms keeps the short-audio guard from answering, so there is a request to cancel.
    cloudtest::Driven<NormalizationResult> call(executor, clock, service.normalize("a spoken sentence", 3000));
    cloudtest::runUntilRequests(executor, server, 1);
    // The gate is still closed when finish() runs, so the call can end only through the
    // cancellation and not through a reply.
    call.cancel();
    EXPECT_TRUE(cloudtest::errorOf<platform::CancellationError>([&] { (void)call.finish(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(usage.queuedEvents().empty());
    gate->open();
}

TEST_F(CascadeLLMServiceTest, CallsInFlightTogetherEachGetTheirOwnReply)
{
    const auto firstGate = std::make_shared<platform::HttpTestServer::Gate>();
    // Picks the reply by the request's text instead of by arrival order, so a mix-up between the
    // two calls would show as a wrong answer. Capturing the shared pointer by value keeps the gate
    // alive for as long as the route holds it.
    server.route("POST", groqPath, [firstGate](const Recorded& request) {
        const bool first = request.body.find("first selection") != std::string::npos;
        return first ? Response{.body = reply("first answer").body, .holdUntil = firstGate} : reply("second answer");
    });
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    cloudtest::Driven<std::string> first(executor, clock, service.editText("first selection", "shorten"));
    // Makes sure the first call is already held at the server before the second starts; otherwise
    // the two might not overlap.
    cloudtest::runUntilRequests(executor, server, 1);
    cloudtest::Driven<std::string> second(executor, clock, service.editText("second selection", "shorten"));
    EXPECT_EQ(second.finish(), "second answer") << "a held call does not hold up another";
    firstGate->open();
    EXPECT_EQ(first.finish(), "first answer");
    EXPECT_EQ(usage.queuedEvents().size(), 2u);
}

TEST_F(CascadeLLMServiceTest, ATruncatedReplyIsATransportFailure)
{
    // The connection drops after 10 bytes of an otherwise valid reply. That must count as a lost
    // connection, not as a JSON error, and Groq-Paid must not be tried after it.
    routeGroq(Response{.body = reply("complete answer").body, .dropAfterBytes = 10}, reply("unused"));
    const auto cut =
        cloudtest::errorOf<platform::HttpError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->code(), platform::HttpError::Code::networkConnectionLost);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(usage.queuedEvents().empty());
}

TEST_F(CascadeLLMServiceTest, ShortAudioGuardAnswersWithoutARequest)
{
    routeGroq(reply("Model output."), reply("unused"));
    // Nine characters but eleven bytes in UTF-8, as two of the letters take two bytes each. The
    // len=9 expected in the log therefore shows that length is counted in characters.
    const std::string phantom = "Dzi\u0119kuj\u0119.";
    platform::LogCapture log;
    EXPECT_EQ(cloudtest::await(service.normalize(phantom, 1500)),
              (NormalizationResult{.normalized = phantom, .formatted = std::nullopt}));
    // 1999 ms is the longest duration that is still guarded; 2000 ms is among the passing cases
    // below.
    EXPECT_EQ(cloudtest::await(service.normalize(phantom, 1999)).normalized, phantom);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(usage.queuedEvents().empty());
    EXPECT_TRUE(log.contains("[CascadeLLM] Short-audio Whisper-hallucination guard fired: dur=1500 len=9, returning "
                             "input as-is"));

    struct Case {
        std::string reason;
        std::string text;
        std::optional<std::int64_t> duration;
    };
    // Each case breaks one condition of the guard and keeps the others. The nine characters plus
    // 41 more make exactly 50, so the guard covers at most 49. The last text is short in both
    // length and duration and passes only because its one accented letter is not enough.
    const std::vector<Case> passing{
        {"2000 ms is long enough", phantom, 2000},
        {"no duration skips the guard", phantom, std::nullopt},
        {"50 characters skip the guard", phantom + std::string(41, 'a'), 1000},
        {"\u00F3 alone is no signal", "g\u00F3ra", 1000},
    };
    for (const auto& c : passing) {
        // Only the extra request matters here, so the result is dropped. Groq-Free answers at
        // once, which makes it exactly one request per case.
        const auto before = server.requests().size();
        (void)cloudtest::await(service.normalize(c.text, c.duration));
        EXPECT_EQ(server.requests().size(), before + 1) << c.reason;
    }
}

TEST_F(CascadeLLMServiceTest, LanguageRuleAndDriftGuard)
{
    // Ten characters including the space, which is the len=10 in the drift message below.
    const std::string russian = "\u043F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440";
    struct Case {
        std::string reason;
        std::string input;
        std::string modelOutput;
        std::string expected;
        std::string systemPrompt;
    };
    // The expected prompt shows whether a language was detected: "abcd" is too short to judge, so
    // the prompt stays plain and even a Cyrillic answer is accepted. In the first case the English
    // answer is thrown away and the Russian input returned instead.
    const std::vector<Case> cases{
        {"Russian input answered in English keeps the input", russian, "Hello world", russian,
         CascadeLLMService::appendLanguageConstraint("clean up", "ru")},
        {"an output of four letters passes the drift check", russian, "OK 1234", "OK 1234",
         CascadeLLMService::appendLanguageConstraint("clean up", "ru")},
        {"a four-letter input gets no rule and no drift check", "abcd", "\u043F\u0440\u0438\u0432\u0435\u0442",
         "\u043F\u0440\u0438\u0432\u0435\u0442", "clean up"},
        {"same language passes", "hello there", "Hello there.", "Hello there.",
         CascadeLLMService::appendLanguageConstraint("clean up", "en")},
    };
    for (const auto& c : cases) {
        routeGroq(reply(c.modelOutput), reply("unused"));
        platform::LogCapture log;
        EXPECT_EQ(cloudtest::await(service.normalize(c.input, 5000)),
                  (NormalizationResult{.normalized = c.expected, .formatted = std::nullopt}))
            << c.reason;
        // Each case sends one request, so the last recorded one is its own, and its first message
        // is the system prompt.
        EXPECT_EQ(Json::parse(server.requests().back().body)["messages"][0]["content"], c.systemPrompt) << c.reason;
        // Expected text and model output differ only when drift was blocked. The message is fixed
        // to Russian input and English output, so a new drift case in other languages or of
        // another length needs its own text here.
        if (c.expected != c.modelOutput) {
            EXPECT_TRUE(log.contains("[CascadeLLM] Language drift blocked: input=ru output=en, keeping input as-is "
                                     "(len=10)"));
        }
    }
}

TEST_F(CascadeLLMServiceTest, StructuredCleanUpAndEditReplies)
{
    prompts.format = "json_schema";
    prompts.edit = "edit system";
    // The reply's content is itself a JSON object, which is split into the two fields of the
    // result.
    routeGroq(reply(R"({"normalized":"One two.","formatted":"- One\n- two."})"), reply("unused"));
    EXPECT_EQ(cloudtest::await(service.normalize("one two", 4000)),
              (NormalizationResult{.normalized = "One two.", .formatted = "- One\n- two."}));
    EXPECT_TRUE(Json::parse(server.requests().back().body).contains("response_format"));

    // Plain text is accepted even though the schema was asked for: it becomes the normalized text
    // and leaves formatted unset. The no-break space and non-breaking hyphen are there for the
    // edit below, which returns them as a plain space and hyphen.
    routeGroq(reply("plain\u00A0reply with\u2011hyphen"), reply("unused"));
    EXPECT_EQ(cloudtest::await(service.normalize("one two", 4000)).formatted, std::nullopt);

    // Uses the Groq route set above, so the same raw reply now passes through the edit path.
    EXPECT_EQ(cloudtest::await(service.editText("Original text", "make it shorter")), "plain reply with-hyphen");
    const auto edit = Json::parse(server.requests().back().body);
    EXPECT_FALSE(edit.contains("response_format")) << "an edit never asks for the schema";
    EXPECT_EQ(edit["messages"][0]["content"], "edit system");
    EXPECT_EQ(edit["messages"][1]["content"],
              "### TEXT TO EDIT:\n\"\"\"\nOriginal text\n\"\"\"\n\n### EDIT INSTRUCTION:\nmake it shorter");
    // The clean-up calls before it queued events too, so only the last one belongs to the edit.
    EXPECT_EQ(usage.queuedEvents().back().operation, "edit");
}

TEST_F(CascadeLLMServiceTest, LookupsByRowName)
{
    EXPECT_TRUE(service.supportsJSONSchemaFlag("Gemini-FlashLite"));
    EXPECT_FALSE(service.supportsJSONSchemaFlag("DeepSeek"));
    // Row names are matched with case, so this spelling counts as unknown and gives false instead
    // of an error.
    EXPECT_FALSE(service.supportsJSONSchemaFlag("gemini-flashlite"));
    // ordered_json keeps insertion order and compares it, so the order of the two parameters is
    // checked as well.
    EXPECT_EQ(service.extraBodyParams("Groq-Paid"),
              (nlohmann::ordered_json{{"reasoning_effort", "low"}, {"include_reasoning", false}}));
    // An unknown name gives an empty object instead of null or an exception.
    EXPECT_EQ(service.extraBodyParams("Nope"), nlohmann::ordered_json::object());
}

} // namespace
} // namespace tarnwell
