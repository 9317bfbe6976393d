// A caller that gives up on a cloud call is not a provider failure: whichever provider it was
// waiting for, the call ends with the runtime's cancellation error, is neither retried nor handed
// to the next provider, and leaves no failure behind.
#include <gtest/gtest.h>

#include <functional>

#include "ScriptedCascade.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Commercial/BYOKValidator.hpp"
#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/GeminiService.hpp"
#include "TarnwellCore/Sync/GroqService.hpp"
#include "TestSupport/HttpTestServer.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using Response = platform::HttpTestServer::Response;

// Every endpoint a provider call may reach; each holds its answer until the test ends.
constexpr const char* endpoints[] = {
    cloudtest::groqPath,                               // Groq chat, also the Groq key probe
    cloudtest::geminiPath,                             // Gemini chat, also the Gemini key probe
    cloudtest::deepSeekPath,                           // DeepSeek
    "/openai/v1/audio/transcriptions",                 // Groq speech to text
    "/v1beta/models/gemini-2.5-flash:generateContent", // native Gemini
    "/api/v1/proxy/gemini",                            // the service's proxy
    "/api/v1/proxy/groq-llm",
};

// Two seconds of silence as a 16 kHz mono 16-bit WAV.
std::vector<std::uint8_t> silence()
{
    // The 44 bytes are the header and 64000 the samples: 2 seconds x 16000 samples x 2 bytes. Of
    // the header just the byte rate is filled in, and the rest stays zero.
    std::vector<std::uint8_t> bytes(44 + 64000, 0);
    const std::uint32_t byteRate = 32000;
    for (std::size_t i = 0; i < 4; ++i) {
        // Writes the rate least significant byte first at offset 28, where WAV keeps it: 32000 is
        // 7D00 in hex, giving 00 7D 00 00. Data size divided by this rate yields the two seconds.
        bytes[28 + i] = static_cast<std::uint8_t>(byteRate >> (8 * i));
    }
    return bytes;
}

// Gives calls with different result types one common type, so a single table can hold them.
// Errors, cancellation included, still pass through the co_await. The task is taken by value so
// that the coroutine owns it while suspended.
template <typename T>
platform::Task<void> ignoringResult(platform::Task<T> task)
{
    (void)co_await std::move(task);
}

// Member order matters: the three services are initialized from the credentials, usage tracker,
// prompts and hosts(), which reads the server, so those must be declared before them.
class CloudCancellationTest : public ::testing::Test {
protected:
    CloudCancellationTest()
    {
        credentials.developerKeys = cloudtest::everyDeveloperKey();
        credentials.developerKeys["gemini_api_key"] = "gemini-key"; // the native Gemini client's
        for (const char* path : endpoints) {
            // The routes share one gate, so no endpoint answers while a test runs and a call can
            // end only by cancellation or time-out.
            server.route("POST", path, Response{.headers = {{"Connection", "close"}}, .body = "{}", .holdUntil = gate});
        }
    }
    // Runs before the members are destroyed, so held answers are released before the server is
    // taken down.
    ~CloudCancellationTest() override { gate->open(); }

    CloudHosts hosts() const
    {
        // One server plays all three providers, so its request count reveals a move to another
        // provider as well as a retry.
        return {.groq = server.baseURL(), .gemini = server.baseURL(), .deepSeek = server.baseURL()};
    }

    const std::shared_ptr<platform::HttpTestServer::Gate> gate = std::make_shared<platform::HttpTestServer::Gate>();
    platform::ConsoleCapture console;
    platform::LogCapture log;
    // Tasks advance when the test runs this executor, and time moves when it advances the clock,
    // so time-outs and pauses take no real waiting.
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    cloudtest::FakePrompts prompts;
    UsageTracker usage;
    CascadeLLMService cascade{
        {.credentials = credentials, .usage = usage, .hosts = hosts(), .blockingPool = platform::ThreadPool::shared()},
        prompts};
    GroqService groq{
        {.credentials = credentials, .usage = usage, .hosts = hosts(), .blockingPool = platform::ThreadPool::shared()},
        prompts};
    GeminiService gemini{
        {.credentials = credentials, .usage = usage, .hosts = hosts(), .blockingPool = platform::ThreadPool::shared()}};
};

TEST_F(CloudCancellationTest, ACancelledCallIsNeverAProviderFailure)
{
    struct Case {
        std::function<platform::Task<void>()> call;
        std::optional<AIProxyConfig> routing;
        const char* reason;
    };
    // The proxied endpoints above start with /api, so the proxy base has to carry that prefix.
    const std::string proxyBase = server.baseURL() + "/api";
    // Each call is wrapped in a lambda and created inside the loop, after its routing is in place.
    const Case cases[] = {
        {[&] { return ignoringResult(cascade.normalize("a spoken sentence", 3000)); }, std::nullopt,
         "clean-up cascade with developer keys: the next row is not tried"},
        {[&] { return ignoringResult(cascade.editText("a", "b")); }, cloudtest::routing(proxyBase, AIProxyMode::proxy),
         "voice edit through the service's proxy: the second proxied row is not tried"},
        {[&] { return ignoringResult(cascade.healthCheck()); }, std::nullopt,
         "health check: the probed row is not reported dead and the later rows are not probed"},
        {[&] { return ignoringResult(groq.transcribeAudio(silence(), std::nullopt)); }, std::nullopt, "speech to text"},
        {[&] { return ignoringResult(gemini.normalizeText("a spoken sentence")); }, std::nullopt,
         "native Gemini clean-up"},
        {[&] { return ignoringResult(BYOKValidator::validateGroqKey("user-key", hosts())); }, std::nullopt,
         "Groq key probe: not a network error"},
        {[&] { return ignoringResult(BYOKValidator::validateGeminiKey("user-key", hosts())); }, std::nullopt,
         "Gemini key probe: not a network error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const cloudtest::RoutingGuard routing(c.routing);
        // The server's request list grows over the whole table, so each row counts from where the
        // previous one ended.
        const auto before = server.requests().size();
        cloudtest::Driven<void> call(executor, clock, c.call());
        // Waits until the request has arrived, so the cancellation hits a call that is waiting for
        // its answer and not one that has yet to start.
        cloudtest::runUntilRequests(executor, server, before + 1);

        call.cancel();
        EXPECT_TRUE(cloudtest::errorOf<platform::CancellationError>([&] { call.finish(); }));
        clock.advance(1h); // far past every provider's time-out and retry pause
        // Runs whatever the clock jump made due. A retry or fallback still pending would send its
        // request here and raise the count to before + 2.
        executor.runUntilIdle();
        EXPECT_EQ(server.requests().size(), before + 1) << "no retry, no other provider";
    }
    // Checked once after the loop, because the services and their records are shared by all rows
    // and a trace left by any of them would still be there.
    EXPECT_TRUE(usage.queuedEvents().empty()) << "nothing recorded as a call";
    EXPECT_TRUE(cascade.lastHealthCheck().empty()) << "no health entry, dead or alive";
    EXPECT_EQ(cascade.overallStatus(), OverallStatus::unknown);
    EXPECT_FALSE(log.contains("networkError")) << "a key probe given up is not a failing key";
    // Console output is captured apart from the log, so the health report lines have to be looked
    // for here.
    for (const auto& line : console.lines()) {
        EXPECT_EQ(line.find("Health:"), std::string::npos) << line;
    }
}

} // namespace
} // namespace tarnwell
