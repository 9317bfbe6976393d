#include "DictationFixture.hpp"

#include "../../../TarnwellCore/tests/Sync/CloudTestSupport.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/App/ProviderDictationCloud.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwell::test {
namespace {

using Response = platform::HttpTestServer::Response;
using Recorded = platform::HttpTestServer::RecordedRequest;

Response chatReply(const std::string& content)
{
    return Response{.headers = {{"Content-Type", "application/json"}},
                    .body = R"({"choices":[{"message":{"role":"assistant","content":)" + nlohmann::json(content).dump() +
                            "}}]}"};
}

// The real Groq and clean-up clients on a loopback server, with developer keys.
struct LoopbackCloud {
    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    cloudtest::FakePrompts prompts;
    UsageTracker usage;
    CloudHosts hosts{.groq = server.baseURL(), .gemini = server.baseURL(), .deepSeek = server.baseURL()};
    GroqService speech{{.credentials = credentials,
                        .prompts = prompts,
                        .usage = usage,
                        .hosts = hosts,
                        .blockingPool = platform::ThreadPool::shared()}};
    CascadeLLMService cleanup{{.credentials = credentials,
                               .prompts = prompts,
                               .usage = usage,
                               .hosts = hosts,
                               .blockingPool = platform::ThreadPool::shared()}};
    ProviderDictationCloud cloud{speech, cleanup};

    LoopbackCloud()
    {
        credentials.developerKeys = {{"groq_api_key", "free-key"}, {"gemini_api_key_paid", "gemini-key"}};
        server.route("POST", "/openai/v1/audio/transcriptions", [](const Recorded&) {
            return Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"text":" hello there "})"};
        });
    }
};

TEST(ProviderDictationCloudTest, ADictationGoesThroughTheRealProvidersOverLoopback)
{
    LoopbackCloud providers;
    providers.server.route("POST", "/openai/v1/chat/completions",
                           [](const Recorded&) { return chatReply("Hello there."); });
    DictationFixture f(&providers.cloud);

    f.dictate(48000);
    f.advance(1s); // the local text is in; the soft deadline is 6.45 s away on this clock
    f.main.runUntil([&] { return f.clipboard().has_value(); });

    EXPECT_EQ(f.clipboard(), "Hello there.");
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groqText, " hello there ");
    EXPECT_EQ(records[0].groqNormalizedText, "Hello there.");
    const auto requests = providers.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer free-key");
}

TEST(ProviderDictationCloudTest, AGarbledCleanUpLeavesTheLocalTextPastedOnce)
{
    LoopbackCloud providers;
    providers.server.route("POST", "/openai/v1/chat/completions", [](const Recorded&) {
        return Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"choices":[{"mess)"};
    });
    providers.server.route("POST", "/v1beta/openai/chat/completions", [](const Recorded&) {
        return Response{.status = 500, .body = "down"};
    });
    DictationFixture f(&providers.cloud);
    f.engine->delay = 0s;

    f.dictate(48000);
    f.main.runUntil([&] { return f.clipboard().has_value(); });
    f.advance(30s);

    EXPECT_EQ(f.clipboard(), "hello from the device");
    EXPECT_EQ(f.keystrokes(), 1u);
    ASSERT_EQ(f.records().size(), 1u);
}

} // namespace
} // namespace tarnwell::test
