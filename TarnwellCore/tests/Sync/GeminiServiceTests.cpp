/*
 * Runs GeminiService against a local HTTP server and checks the request it sends, the text or
 * error it returns and the usage event it queues. Each test that makes a call sets a canned answer
 * where one is needed, drives the task on a manual executor and clock, and then reads the server's
 * recorded requests and the tracker. The fixture captures console and log from the start, so a
 * test can end by checking that the API key appeared in neither. The timeout test drives the
 * executor and clock by hand, because it must act while a request is in flight.
 */
#include "TarnwellCore/Sync/GeminiService.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "CloudTestSupport.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Net/HttpError.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Sync/GeminiError.hpp"

namespace tarnwell {
namespace {

using Json = nlohmann::json;
using Response = platform::HttpTestServer::Response;

// Serves both as the route and as the path expected in the recorded request, which keeps the query
// with the key apart from it.
constexpr const char* generatePath = "/v1beta/models/gemini-2.5-flash:generateContent";
// The space, '&' and '#' would break a query if sent raw: '&' would begin another parameter and
// '#' a fragment. The word "secret" has no character that needs encoding, so a search for it finds
// the key in raw and in percent-encoded form.
constexpr const char* secret = "AIza secret&key#1";

Response reply(const std::string& body)
{
    return Response{.headers = {{"Content-Type", "application/json"}}, .body = body};
}

// googletest builds a new fixture for each test, so requests, keys and usage events start afresh.
// The service comes last because it uses the server's address and refers to the credentials and
// tracker declared above it.
class GeminiServiceTest : public ::testing::Test {
protected:
    // Runs after `service` is built; the key still reaches it because the service reads
    // credentials when a call is made.
    GeminiServiceTest() { credentials.developerKeys = {{"gemini_api_key", secret}}; }

    void expectKeyNeverShown() const
    {
        for (const auto& line : console.lines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
        EXPECT_FALSE(log.contains("secret"));
    }

    platform::ConsoleCapture console;
    platform::LogCapture log;
    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    UsageTracker usage;
    GeminiService service{{.credentials = credentials,
                           .usage = usage,
                           .hosts = {.gemini = server.baseURL()},
                           .blockingPool = platform::ThreadPool::shared()}};
};

TEST(GeminiDefaults, ModelCollectionAndBuiltInPrompts)
{
    // Only properties are read here and no call is made, since the shared instance points at the
    // real host. Comparing addresses shows that shared() returns the same object each time.
    const auto& service = GeminiService::shared();
    EXPECT_EQ(&service, &GeminiService::shared());
    EXPECT_EQ(service.model(), "gemini-2.5-flash");
    EXPECT_EQ(service.baseURL(), "https://generativelanguage.googleapis.com/v1beta/models");
    EXPECT_EQ(service.systemInstruction(), PromptConfigManager::defaultNormalizationSystem);
}

TEST_F(GeminiServiceTest, CleanUpSendsTheExactRequestWithTheKeyEncodedInTheQuery)
{
    // The text has blanks before it and a line break after it, so the expected "Clean text." also
    // shows that the reply is trimmed.
    server.route("POST", generatePath, reply(R"({"candidates":[{"content":{"parts":[{"text":"  Clean text.\n"}],
        "role":"model"}}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":3,"thoughtsTokenCount":2}})"));
    EXPECT_EQ(cloudtest::await(service.normalizeText("raw words")), "Clean text.");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, generatePath);
    // The space becomes %20, '&' becomes %26 and '#' becomes %23, so the whole key stays the value
    // of one parameter.
    EXPECT_EQ(requests[0].query, "key=AIza%20secret%26key%231");
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    // Comparing parsed JSON ignores the order of keys and the spacing, yet a field too many or too
    // few still fails.
    EXPECT_EQ(
        Json::parse(requests[0].body),
        (Json{{"system_instruction",
               {{"parts", Json::array({{{"text", PromptConfigManager::defaultNormalizationSystem}}})}}},
              {"contents",
               Json::array({{{"parts", Json::array({{{"text", "### RAW TEXT:\n\"\"\"\nraw words\n\"\"\""}}})}}})}}));

    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].provider, "gemini");
    EXPECT_EQ(events[0].model, "gemini-2.5-flash");
    EXPECT_EQ(events[0].tier, "live");
    EXPECT_EQ(events[0].operation, "normalize");
    EXPECT_EQ(events[0].inputTokens, 10);
    // Thinking tokens count as output: 3 candidate tokens and 2 thought tokens make 5.
    EXPECT_EQ(events[0].outputTokens, 5);
    // The call ran on the manual clock inside await, which nobody advances. No time passes, so the
    // latency is 0 and the timestamp is a fixed value that can be compared exactly.
    EXPECT_EQ(events[0].latencyMs, 0);
    EXPECT_EQ(events[0].eventTs, 1736121600000);
    expectKeyNeverShown();
}

TEST_F(GeminiServiceTest, EditUsesTheBuiltInEditPrompt)
{
    server.route("POST", generatePath, reply(R"({"candidates":[{"content":{"parts":[{"text":"edited"}]}}]})"));
    // The instruction is empty, yet its heading is still sent with nothing after it, as the
    // expected text below shows.
    EXPECT_EQ(cloudtest::await(service.editText("Original", "")), "edited");
    const auto body = Json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["system_instruction"]["parts"][0]["text"], PromptConfigManager::defaultEditSystem);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
              "### TEXT TO EDIT:\n\"\"\"\nOriginal\n\"\"\"\n\n### EDIT INSTRUCTION:\n");
    EXPECT_EQ(usage.queuedEvents().at(0).operation, "edit");
}

TEST_F(GeminiServiceTest, RepliesAndTheirUsage)
{
    // An absent text and an empty one differ: "" is a valid answer that counts as usage, while an
    // absent text stands for an error and no event.
    struct Case {
        std::string reason;
        std::string body;
        std::optional<std::string> text; // absent: emptyResponse
        std::optional<int> inputTokens;
        std::optional<int> outputTokens;
    };
    // The count cases pin down the edges. A prompt count of 0 stays 0, but an output sum of 0 is
    // left absent. 4294967296 would become 0 if cut to 32 bits, and twice 9223372036854775807
    // would overflow a signed 64-bit sum; both must give the largest int. Negative counts are
    // treated as 0 before adding, so -5 gives an input of 0 and the two negative output counts
    // give none.
    const std::vector<Case> cases{
        {"white space only is an empty text", R"({"candidates":[{"content":{"parts":[{"text":" \n "}]}}]})", "",
         std::nullopt, std::nullopt},
        {"an empty text", R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})", "", std::nullopt, std::nullopt},
        {"only thoughts count as output",
         R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"thoughtsTokenCount":5}})", "a",
         std::nullopt, 5},
        {"zero counts are absent",
         R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":0,
            "candidatesTokenCount":0,"thoughtsTokenCount":0}})",
         "a", 0, std::nullopt},
        {"counts past 64 bits' reach add up to the largest count, not a wrapped one",
         R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":4294967296,
            "candidatesTokenCount":9223372036854775807,"thoughtsTokenCount":9223372036854775807}})",
         "a", std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {"negative counts are none", R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],
            "usageMetadata":{"promptTokenCount":-5,"candidatesTokenCount":-3,"thoughtsTokenCount":-9223372036854775807}})",
         "a", 0, std::nullopt},
        {"a later part's text is not read", R"({"candidates":[{"content":{"parts":[{},{"text":"later"}]}}]})",
         std::nullopt, std::nullopt, std::nullopt},
        {"no candidates", R"({"candidates":[]})", std::nullopt, std::nullopt, std::nullopt},
        {"candidates missing", R"({"usageMetadata":{"promptTokenCount":3}})", std::nullopt, std::nullopt, std::nullopt},
        {"no parts", R"({"candidates":[{"content":{"parts":[]}}]})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new tracker for each case, and a service that refers to it, so that the count of
        // exactly one event is not disturbed by earlier cases.
        UsageTracker tracker;
        GeminiService single{{.credentials = credentials,
                              .usage = tracker,
                              .hosts = {.gemini = server.baseURL()},
                              .blockingPool = platform::ThreadPool::shared()}};
        // The same route is set again for each case, so the latest answer has to replace the one
        // before.
        server.route("POST", generatePath, reply(c.body));
        if (!c.text) {
            const auto empty =
                cloudtest::errorOf<GeminiError>([&] { (void)cloudtest::await(single.normalizeText("x")); });
            ASSERT_TRUE(empty) << c.reason;
            EXPECT_STREQ(empty->what(), "Gemini returned empty response") << c.reason;
            // Holds even for the reply without candidates that reports 3 prompt tokens: a call
            // that yields no text is not counted.
            EXPECT_TRUE(tracker.queuedEvents().empty()) << c.reason;
            continue;
        }
        EXPECT_EQ(cloudtest::await(single.normalizeText("x")), *c.text) << c.reason;
        ASSERT_EQ(tracker.queuedEvents().size(), 1u) << c.reason;
        EXPECT_EQ(tracker.queuedEvents()[0].inputTokens, c.inputTokens) << c.reason;
        EXPECT_EQ(tracker.queuedEvents()[0].outputTokens, c.outputTokens) << c.reason;
    }
}

TEST_F(GeminiServiceTest, FailuresRecordNothing)
{
    struct Case {
        std::string reason;
        Response response;
        std::string message; // empty: a decoding error
    };
    // A 429 gets a fixed message and its body is ignored, while for other failures the body is
    // quoted. The byte 0xFF never occurs in UTF-8, so that body is replaced by "unknown". A
    // candidate without content is a decoding error, unlike the empty list of parts in the test
    // above, which is an empty response.
    const std::vector<Case> cases{
        {"429 whatever the body", Response{.status = 429, .body = "quota"}, "Gemini rate limit exceeded"},
        {"503 with a plain body", Response{.status = 503, .body = "Service Unavailable"},
         "Gemini API error: Service Unavailable"},
        {"400 with a body that is not UTF-8", Response{.status = 400, .body = "\xFF"}, "Gemini API error: unknown"},
        {"garbage success", reply("<html>"), ""},
        {"a candidate without content", reply(R"({"candidates":[{"index":0}]})"), ""},
        {"truncated success", reply(R"({"candidates":[{"content":)"), ""},
    };
    for (const auto& c : cases) {
        server.route("POST", generatePath, c.response);
        // Two catch clauses are needed because errorOf accepts a single type, and these cases end
        // in either a GeminiError or a JSON exception.
        try {
            (void)cloudtest::await(service.normalizeText("x"));
            ADD_FAILURE() << c.reason << ": no error";
        } catch (const GeminiError& error) {
            // A GeminiError in a case with an empty message fails here too, so the decoding cases
            // must end in the JSON exception below.
            EXPECT_EQ(error.what(), c.message) << c.reason;
        } catch (const nlohmann::json::exception&) {
            EXPECT_EQ(c.message, "") << c.reason;
        }
    }
    // The tracker is shared by all the cases, so one check after the loop covers them together.
    EXPECT_TRUE(usage.queuedEvents().empty());
    expectKeyNeverShown();
}

TEST_F(GeminiServiceTest, NoKeySendsNothing)
{
    credentials.developerKeys.clear();
    const auto missing = cloudtest::errorOf<GeminiError>([&] { (void)cloudtest::await(service.editText("a", "b")); });
    ASSERT_TRUE(missing);
    EXPECT_STREQ(missing->what(), "Gemini API key not configured");
    // One lookup and no more, under the keychain name and the environment variable's name. The
    // missing key ends the call before a request is made, as the empty list of requests below
    // confirms.
    EXPECT_EQ(credentials.developerReads(),
              (std::vector<std::pair<std::string, std::string>>{{"gemini_api_key", "GEMINI_API_KEY"}}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GeminiServiceTest, TransportFailuresNeverShowTheKeyOrTheURL)
{
    // The inner block destroys the server but keeps its address, which leaves a port where nobody
    // listens and the connection is refused.
    std::string closedBase;
    {
        const platform::HttpTestServer closed;
        closedBase = closed.baseURL();
    }
    GeminiService unreachable{{.credentials = credentials,
                               .usage = usage,
                               .hosts = {.gemini = closedBase},
                               .blockingPool = platform::ThreadPool::shared()}};
    const auto refused =
        cloudtest::errorOf<platform::HttpError>([&] { (void)cloudtest::await(unreachable.normalizeText("x")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::string(refused->what()).find("secret"), std::string::npos) << refused->what();
    // Looking for "key=" as well catches a message that shows the URL's query with the key itself
    // left out.
    EXPECT_EQ(std::string(refused->what()).find("key="), std::string::npos) << refused->what();

    // The gate keeps the server from answering, so the call can end by its timeout alone.
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    server.route("POST", generatePath, Response{.body = "{}", .holdUntil = gate});
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    // await would run the call to its end in one go; Driven leaves the test free to move the clock
    // in between.
    cloudtest::Driven<std::string> call(executor, clock, service.normalizeText("x"));
    // The request must have reached the server before the clock moves, so that the timeout strikes
    // a transfer in flight.
    cloudtest::runUntilRequests(executor, server, 1);
    // The timeout is measured on the manual clock, so it expires here at once and without real
    // waiting.
    clock.advance(GeminiService::timeouts.sessionResource);
    const auto timedOut = cloudtest::errorOf<platform::HttpError>([&] { (void)call.finish(); });
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->code(), platform::HttpError::Code::timedOut);
    EXPECT_EQ(std::string(timedOut->what()).find("secret"), std::string::npos);
    EXPECT_TRUE(usage.queuedEvents().empty());
    expectKeyNeverShown();
    // Lets the server finish the answer it still holds before the fixture destroys it.
    gate->open();
}

} // namespace
} // namespace tarnwell
