#include "DictationFixture.hpp"

#include "LoopbackCloud.hpp"
#include "TarnwellCore/tests/Sync/ScriptedCascade.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using Response = platform::HttpTestServer::Response;
using Recorded = platform::HttpTestServer::RecordedRequest;

TEST(ProviderDictationCloudTest, ADictationGoesThroughTheRealProvidersOverLoopback)
{
    LoopbackCloud providers;
    providers.server.route("POST", cloudtest::groqPath, cloudtest::reply("Hello there."));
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
    providers.server.route("POST", cloudtest::groqPath, [](const Recorded&) {
        return Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"choices":[{"mess)"};
    });
    providers.server.route("POST", cloudtest::geminiPath,
                           [](const Recorded&) { return Response{.status = 500, .body = "down"}; });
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
