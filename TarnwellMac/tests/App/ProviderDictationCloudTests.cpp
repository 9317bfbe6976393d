/*
 * Runs whole dictations against an HTTP server on the loopback interface, so that the requests and
 * the parsing of replies are exercised along with the paste and the stored record. Each test sets
 * its routes on the server before it builds the fixture on that cloud, then dictates 48000
 * samples. The fixture's clock moves only by advance, while the replies come over real sockets, so
 * the tests wait for the outcome with runUntil before they check it.
 */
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
    // Moving on by one second lets the device's text arrive while staying short of the soft
    // deadline, so the paste below has to come from the cloud's answer.
    f.advance(1s); // the local text is in; the soft deadline is 6.45 s away on this clock
    f.main.runUntil([&] { return f.clipboard().has_value(); });

    EXPECT_EQ(f.clipboard(), "Hello there.");
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    // The transcription is stored as it was received, spaces included, and the cleaned-up text
    // goes in a field of its own; only the latter is pasted.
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
    // The body is JSON cut off inside a string, so the reply arrives but cannot be parsed. The
    // second provider fails differently, with status 500.
    providers.server.route("POST", cloudtest::groqPath, [](const Recorded&) {
        return Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"choices":[{"mess)"};
    });
    providers.server.route("POST", cloudtest::geminiPath,
                           [](const Recorded&) { return Response{.status = 500, .body = "down"}; });
    DictationFixture f(&providers.cloud);
    f.engine->delay = 0s;

    f.dictate(48000);
    f.main.runUntil([&] { return f.clipboard().has_value(); });
    // Thirty more seconds give a late answer or a retry the time to paste again; the single
    // keystroke below shows that none did.
    f.advance(30s);

    EXPECT_EQ(f.clipboard(), "hello from the device");
    EXPECT_EQ(f.keystrokes(), 1u);
    ASSERT_EQ(f.records().size(), 1u);
}


// A clean-up model answers even an empty input ("Please provide the text"): silence must never
// reach it, or its answer is pasted and stored as the dictation.
TEST(ProviderDictationCloudTest, SilenceIsNeverSentToTheCleanUp)
{
    struct Row {
        const char* why;
        bool modelLoaded;
        std::string localText;
        std::optional<std::string> pasted;
    };
    const Row rows[] = {
        {"the device and the cloud heard nothing", true, "", std::nullopt},
        {"no local model and the cloud heard nothing", false, "unused", std::nullopt},
        {"the device heard words the cloud missed: they are pasted as heard", true, "hello from the device",
         "hello from the device"},
    };
    const std::string invented = "Please provide the text you would like me to clean up.";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        LoopbackCloud providers;
        // Two spaces stand for a cloud that heard nothing: the text is not empty, yet has no words
        // in it.
        providers.server.route("POST", "/openai/v1/audio/transcriptions",
                               Response{.headers = {{"Content-Type", "application/json"}}, .body = R"({"text":"  "})"});
        // All three clean-up paths would answer with the invented sentence, so a request that
        // slipped through would show in the clipboard as well as in the request list.
        for (const char* path : {cloudtest::groqPath, cloudtest::geminiPath, cloudtest::deepSeekPath}) {
            providers.server.route("POST", path, cloudtest::reply(invented));
        }
        DictationFixture f(&providers.cloud);
        f.engine->loaded = row.modelLoaded;
        f.engine->result.rawText = row.localText;

        f.dictate(48000);
        f.advance(1s);
        // The rows with nothing to paste end in the error panel, so waiting for the clipboard
        // alone would not finish for them.
        f.main.runUntil([&] { return f.clipboard().has_value() || f.hud().kind == DictationHUDState::Case::error; });
        f.advance(30s);

        EXPECT_EQ(f.clipboard(), row.pasted);
        const auto records = f.records();
        EXPECT_EQ(records.size(), row.pasted ? 1u : 0u);
        for (const auto& record : records) {
            EXPECT_EQ(record.displayText(), *row.pasted);
        }
        for (const auto& request : providers.server.requests()) {
            EXPECT_EQ(request.path, "/openai/v1/audio/transcriptions") << "no clean-up request";
        }
    }
}

} // namespace
} // namespace tarnwell::test
