/*
 * Checks that the Insights view model shows the result of the cascade's last health check. The
 * check runs against two loopback servers and the service keeps its result, which the view model
 * fetches through its `cascadeHealth` callback. The test therefore looks at the screen once before
 * a check, then runs one and makes the screen disappear and appear again so that it reads the new
 * result.
 */
#include "InsightsScreenFixture.hpp"

#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/tests/Sync/ScriptedCascade.hpp"
#include "TarnwellMac/UI/Stats/CascadeHealthReading.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

// The Insights screen over a cascade service whose providers answer on loopback, read the way the
// application reads it.
struct CascadeInsightsFixture : InsightsFixture {
    platform::HttpTestServer groq;
    platform::HttpTestServer gemini;
    cloudtest::FakeCredentials credentials;
    // Members are initialised in declaration order: the servers and credentials must come before
    // the cascade, and `service`, which refers into it, after. DeepSeek shares the Groq server's
    // address, which gets no DeepSeek request in this test because that provider has no key.
    cloudtest::ScriptedCascade cascade{
        credentials, {.groq = groq.baseURL(), .gemini = gemini.baseURL(), .deepSeek = groq.baseURL()}};
    CascadeLLMService& service = cascade.service;
    platform::ManualExecutor cascadeExecutor;
    platform::ManualClock cascadeClock{testing::baseDate};

    CascadeInsightsFixture()
    {
        // The callback reads `service` when it is called, not now, so a later check is seen. It
        // holds `this`, so the fixture must not be moved.
        model = InsightsViewModel::make({
            .db = db,
            .syncManager = uploader,
            .apiClient = client,
            .mainExecutor = main,
            .pool = pool,
            .notifications = notifications,
            .historyUploadEnabled = [] { return true; },
            .accountIdentityReadable = [] { return true; },
            .cascadeHealth = [this] { return CascadeHealthReading::read(service); },
        });
        countAnswers();
    }

    void runHealthCheck() { (void)cloudtest::Driven(cascadeExecutor, cascadeClock, service.healthCheck()).finish(); }
};

TEST(CascadeHealthReadingTest, TheInsightsScreenShowsTheCascadesLastHealthCheckOnceOneHasRun)
{
    CascadeInsightsFixture f;
    f.appearAndSettle();
    EXPECT_TRUE(f.model->cascadeStatuses.get().empty()) << "no check has run: the block stays hidden";
    EXPECT_EQ(f.model->cascadeLastChecked.get(), std::nullopt);

    // One row alive, one failing on the server, the rest without a key (no request made).
    f.credentials.developerKeys = {{"groq_api_key", "free-key"}, {"gemini_api_key_paid", "gemini-key"}};
    f.groq.route("POST", cloudtest::groqPath, json(R"({"choices":[{"message":{"role":"assistant","content":"OK"}}]})"));
    f.gemini.route("POST", cloudtest::geminiPath, Response{.status = 503, .body = "overloaded"});
    f.runHealthCheck();
    f.model->disappear();
    f.model->appear();

    // The test does not fix the latencies, so the expected rows borrow them from the service. The
    // size is asserted first because a shorter list would be read past its end.
    const std::vector<ProviderStatus> checked = f.service.lastHealthCheck();
    ASSERT_EQ(checked.size(), 4u);
    const std::vector<CascadeProviderStatus> expected{
        {.name = "Groq-Free", .isAlive = true, .latencyMs = checked[0].latencyMs, .error = std::nullopt},
        {.name = "Gemini-FlashLite",
         .isAlive = false,
         .latencyMs = checked[1].latencyMs,
         .error = "Gemini-FlashLite server error: overloaded"},
        {.name = "Groq-Paid", .isAlive = false, .latencyMs = 0, .error = "No API key"},
        {.name = "DeepSeek", .isAlive = false, .latencyMs = 0, .error = "No API key"},
    };
    EXPECT_EQ(f.model->cascadeStatuses.get(), expected) << "every row in table order, failures with their text";
    EXPECT_EQ(f.model->cascadeLastChecked.get(), f.cascadeClock.wallNow()) << "when the check completed";
    // The counts are totals over both appearances; waiting for them lets the second one's answers
    // arrive before the fixture is destroyed.
    f.settleUntil([&] { return f.healthAnswers == 2 && f.usageAnswers == 4; });
}

} // namespace
} // namespace tarnwell::test
