/*
 * Runs the cascade's health check against local HTTP servers, one for each provider host, with
 * time taken from a manual clock. A test sets the developer keys and scripted replies, drives the
 * check to its end on the manual executor, then compares the returned rows with what the service
 * keeps afterwards: the stored list, its date and the overall status. Groq-Free and Groq-Paid
 * share one server, so their two replies are scripted together. Key changes must come before the
 * check starts, because keys are read while it runs.
 */
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <gtest/gtest.h>

#include "ScriptedCascade.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Response = platform::HttpTestServer::Response;
using cloudtest::deepSeekPath;
using cloudtest::geminiPath;
using cloudtest::groqPath;
using cloudtest::reply;
using cloudtest::status;

class CascadeHealthCheckTest : public ::testing::Test {
protected:
    // With a key for each row, all four rows send a probe. Tests that want rows skipped overwrite
    // developerKeys before they start the check.
    CascadeHealthCheckTest() { credentials.developerKeys = cloudtest::everyDeveloperKey(); }

    void routeGroq(Response free, Response paid) { cloudtest::routeGroq(groq, std::move(free), std::move(paid)); }

    // Sums the three servers, so a result of zero shows that no provider host was contacted.
    std::size_t requestCount() const
    {
        return groq.requests().size() + gemini.requests().size() + deepSeek.requests().size();
    }

    // Drives a task to its result on the fixture's executor and clock. The clock moves only when a
    // test advances it, which is why the latencies expected after run() are 0.
    template <typename T>
    T run(platform::Task<T> task)
    {
        return cloudtest::Driven<T>(executor, clock, std::move(task)).finish();
    }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::HttpTestServer groq;
    platform::HttpTestServer gemini;
    platform::HttpTestServer deepSeek;
    cloudtest::FakeCredentials credentials;
    // Has to stay below the servers and the credentials: its initializer reads their base URLs and
    // takes the credentials, and members are built in declaration order. The references that
    // follow bind into it, so they must come after it.
    cloudtest::ScriptedCascade cascade{
        credentials, {.groq = groq.baseURL(), .gemini = gemini.baseURL(), .deepSeek = deepSeek.baseURL()}};
    cloudtest::FakePrompts& prompts = cascade.prompts;
    UsageTracker& usage = cascade.usage;
    CascadeLLMService& service = cascade.service;
};

TEST_F(CascadeHealthCheckTest, WithoutKeysEveryRowIsReportedAtNoCostAndTheSummaryIsDown)
{
    EXPECT_TRUE(service.lastHealthCheck().empty());
    EXPECT_EQ(service.lastHealthCheckDate(), std::nullopt);
    EXPECT_EQ(service.overallStatus(), OverallStatus::unknown) << "nothing checked yet";

    credentials.developerKeys = {{"groq_api_key", ""}}; // an empty key counts as none
    platform::ConsoleCapture console;
    const auto results = run(service.healthCheck());

    // Vector equality also fixes the row order, which is the order the cascade tries its rows in.
    const std::vector<ProviderStatus> expected{
        {.name = "Groq-Free", .isAlive = false, .latencyMs = 0, .error = "No API key"},
        {.name = "Gemini-FlashLite", .isAlive = false, .latencyMs = 0, .error = "No API key"},
        {.name = "Groq-Paid", .isAlive = false, .latencyMs = 0, .error = "No API key"},
        {.name = "DeepSeek", .isAlive = false, .latencyMs = 0, .error = "No API key"},
    };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(service.lastHealthCheck(), expected);
    // Exact equality holds because the clock has not moved since the check ran.
    EXPECT_EQ(service.lastHealthCheckDate(), clock.wallNow());
    EXPECT_EQ(service.overallStatus(), OverallStatus::down);
    EXPECT_EQ(to_string(service.overallStatus()), "down");
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_TRUE(console.lines().empty()) << "a row without a key prints nothing";
    // A missing key does not end the check: the next row's key is still looked up, giving one read
    // per row in table order.
    EXPECT_EQ(credentials.developerReads(),
              (std::vector<std::pair<std::string, std::string>>{{"groq_api_key", "GROQ_API_KEY"},
                                                                {"gemini_api_key_paid", "GEMINI_API_KEY_PAID"},
                                                                {"groq_api_key_paid", "GROQ_API_KEY_PAID"},
                                                                {"deepseek_api_key", "DEEPSEEK_API_KEY"}}));
}

TEST_F(CascadeHealthCheckTest, EachFailureClassBecomesItsRowsEntryAndTheFirstRowDecidesOk)
{
    routeGroq(reply("Sure, anything but OK"), status(429, "slow down"));
    gemini.route("POST", geminiPath, status(503, "overloaded"));
    deepSeek.route("POST", deepSeekPath, status(401, "bad key"));
    // Routing set to proxy mode must not matter: the check goes direct with developer keys.
    const cloudtest::RoutingGuard routing(cloudtest::routing(groq.baseURL() + "/api", AIProxyMode::proxy));
    platform::ConsoleCapture console;
    platform::LogCapture log;

    const auto results = run(service.healthCheck());

    struct Row {
        ProviderStatus status;
        const char* reason;
    };
    // Rows are matched with the results by index, so they must stay in table order. The 401 is
    // kept as the DeepSeek row's error text instead of being thrown out of the check.
    const Row rows[] = {
        {{.name = "Groq-Free", .isAlive = true, .latencyMs = 0, .error = std::nullopt}, "any reply text is alive"},
        {{.name = "Gemini-FlashLite",
          .isAlive = false,
          .latencyMs = 0,
          .error = "Gemini-FlashLite server error: overloaded"},
         "a server error"},
        {{.name = "Groq-Paid", .isAlive = false, .latencyMs = 0, .error = "Rate limited by Groq-Paid"}, "a rate limit"},
        {{.name = "DeepSeek", .isAlive = false, .latencyMs = 0, .error = "LLM API error: DeepSeek HTTP 401: bad key"},
         "a refused key"},
    };
    ASSERT_EQ(results.size(), std::size(rows));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], rows[i].status) << rows[i].reason;
    }
    EXPECT_EQ(service.overallStatus(), OverallStatus::ok) << "the first row answers, whatever the others say";
    EXPECT_EQ(to_string(service.overallStatus()), "ok");
    EXPECT_TRUE(usage.queuedEvents().empty()) << "probes are not metered";

    for (const auto& request : groq.requests()) {
        EXPECT_EQ(request.path, groqPath) << "never the proxy";
        const auto body = Json::parse(request.body);
        // Comparing parsed JSON ignores spacing and key order but still fails on an extra or
        // missing message.
        EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":"Reply with OK"},
                                                     {"role":"user","content":"OK"}])"));
        EXPECT_FALSE(body.contains("response_format"));
    }
    // A live row prints its latency after the mark, a dead row its error text.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "[CascadeLLM] Health: Groq-Free \u2705 0ms",
                  "[CascadeLLM] Health: Gemini-FlashLite \u274C Gemini-FlashLite server error: overloaded",
                  "[CascadeLLM] Health: Groq-Paid \u274C Rate limited by Groq-Paid",
                  "[CascadeLLM] Health: DeepSeek \u274C LLM API error: DeepSeek HTTP 401: bad key"}));
    for (const char* key : {"free-key", "gemini-key", "paid-key", "deepseek-key"}) {
        for (const auto& line : console.lines()) {
            EXPECT_EQ(line.find(key), std::string::npos) << line;
        }
        EXPECT_FALSE(log.contains(key)) << key;
    }
}

TEST_F(CascadeHealthCheckTest, OnlyALaterRowAliveIsDegradedAndNoAnswerAtAllIsAFailure)
{
    // A service of its own is needed because both Groq rows must meet a port that refuses
    // connections. The other two hosts are the fixture's servers, so they can still be scripted.
    CascadeLLMService unreachable{
        {.credentials = credentials,
         .usage = usage,
         .hosts = {.groq = "http://127.0.0.1:1", .gemini = gemini.baseURL(), .deepSeek = deepSeek.baseURL()},
         .blockingPool = platform::ThreadPool::shared()},
        prompts};
    gemini.route("POST", geminiPath, Response{.body = "not json"});
    deepSeek.route("POST", deepSeekPath, reply("OK"));

    const auto results = run(unreachable.healthCheck());

    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].isAlive) << "connection refused";
    // value_or turns an absent error into an empty string, so one check rejects both a missing and
    // a blank message. The wording itself is left open.
    EXPECT_FALSE(results[0].error.value_or("").empty());
    EXPECT_FALSE(results[1].isAlive) << "a reply that does not decode";
    EXPECT_FALSE(results[1].error.value_or("").empty());
    EXPECT_FALSE(results[2].isAlive);
    EXPECT_EQ(results[3], (ProviderStatus{.name = "DeepSeek", .isAlive = true, .latencyMs = 0, .error = std::nullopt}));
    // Degraded means that the first row is dead while a later one answers. A live first row would
    // give ok, and no live row would give down.
    EXPECT_EQ(unreachable.overallStatus(), OverallStatus::degraded);
    EXPECT_EQ(to_string(unreachable.overallStatus()), "degraded");
}

TEST_F(CascadeHealthCheckTest, LatencyIsTheClockTimeTheRequestTook)
{
    // With a single key only Groq-Free sends a request, so the time added below belongs to one
    // probe.
    credentials.developerKeys = {{"groq_api_key", "free-key"}};
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    auto held = reply("OK");
    held.holdUntil = gate;
    routeGroq(held, held);

    // run() would finish the check in one go. Here the clock has to move while the request is
    // still open.
    cloudtest::Driven<std::vector<ProviderStatus>> check(executor, clock, service.healthCheck());
    // The request must have reached the server before the clock moves. An earlier advance could
    // fall before the probe's start time and be lost from the latency.
    cloudtest::runUntilRequests(executor, groq, 1);
    // 1234.6 ms separates truncation from rounding, which would report 1235. The gate opens only
    // afterwards, so the reply cannot arrive before the time has passed.
    clock.advance(1234ms + 600us);
    gate->open();
    const auto results = check.finish();

    EXPECT_EQ(results.at(0).latencyMs, 1234) << "truncated to whole milliseconds";
    EXPECT_TRUE(results.at(0).isAlive);
}

TEST_F(CascadeHealthCheckTest, IfNeededProbesOncePerLocalDay)
{
    credentials.developerKeys = {{"groq_api_key", "free-key"}};
    routeGroq(reply("OK"), reply("OK"));

    (void)run(service.healthCheckIfNeeded());
    EXPECT_EQ(groq.requests().size(), 1u);

    // The manual clock starts at midnight UTC, so 00:01 still falls on the same local day.
    clock.advance(1min);
    const auto cached = run(service.healthCheckIfNeeded());
    EXPECT_EQ(groq.requests().size(), 1u) << "same day: the stored list";
    EXPECT_EQ(cached, service.lastHealthCheck());

    // Moves the wall time to 00:01 on the next day, so the stored date no longer matches today.
    clock.advance(24h);
    (void)run(service.healthCheckIfNeeded());
    EXPECT_EQ(groq.requests().size(), 2u) << "a later day probes again";
    EXPECT_EQ(service.lastHealthCheckDate(), clock.wallNow());
}

} // namespace
} // namespace tarnwell
