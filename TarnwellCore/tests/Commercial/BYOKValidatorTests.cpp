/*
 * Sends the key-checking probes to a loopback HTTP server and checks how each answer becomes a
 * validation result. Both providers share one mapping: success statuses mean valid, 401 and 403
 * invalid, 429 throttled, and the other statuses tried a vendor error carrying the number. When no
 * answer arrives the result is a network error, and the transport code appears only in the log.
 * The tests also pin the request itself, since the key must be sent unchanged and must not be
 * logged.
 */
#include "TarnwellCore/Commercial/BYOKValidator.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../Sync/CloudTestSupport.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"

namespace tarnwell {
namespace {

using Json = nlohmann::json;
using Response = platform::HttpTestServer::Response;
using Result = BYOKValidationResult;

// The host structure carries only a base address; the validator adds these paths, which differ
// between the providers and let one server tell the two probes apart.
constexpr const char* groqPath = "/openai/v1/chat/completions";
constexpr const char* geminiPath = "/v1beta/openai/chat/completions";

// The probes share one process-wide session: answers close their connection so that no idle
// connection outlives a test's server (whose teardown would wait for it).
Response answer(int status, std::string body = "")
{
    return Response{.status = status, .headers = {{"Connection", "close"}}, .body = std::move(body)};
}

TEST(BYOKValidatorTests, EveryStatusClassOfBothProviders)
{
    struct Case {
        int status;
        std::string body;
        Result expected;
        // One line serves both providers, because the vendor is logged as the host name and both
        // probes go to the same loopback address.
        const char* logLine; // the line logged for the loopback vendor
        const char* reason;
    };
    const Case cases[] = {
        {200, R"({"choices":[]})", Result::valid(), "[BYOK] vendor=127.0.0.1 outcome=valid status=200",
         "plain success"},
        {204, "", Result::valid(), "[BYOK] vendor=127.0.0.1 outcome=valid status=204", "any 2xx"},
        {200, R"({"error":"quota"})", Result::valid(), "[BYOK] vendor=127.0.0.1 outcome=valid status=200",
         "the body is never read"},
        {401, "no", Result::invalid(), "[BYOK] vendor=127.0.0.1 outcome=invalid status=401", "refused key"},
        {403, "no", Result::invalid(), "[BYOK] vendor=127.0.0.1 outcome=invalid status=403", "forbidden key"},
        {429, "later", Result::throttled(), "[BYOK] vendor=127.0.0.1 outcome=throttled status=429", "rate limit"},
        {400, "bad", Result::vendorError(400), "[BYOK] vendor=127.0.0.1 outcome=vendorError status=400",
         "a client error other than the key"},
        {500, "oops", Result::vendorError(500), "[BYOK] vendor=127.0.0.1 outcome=vendorError status=500",
         "a server error"},
        {302, "", Result::vendorError(302), "[BYOK] vendor=127.0.0.1 outcome=vendorError status=302",
         "a redirect without a location is an answer too"},
    };
    for (const auto& c : cases) {
        // A new server and a new log capture for each case keep routes and lines of earlier cases
        // out of the exact comparisons below.
        platform::HttpTestServer server;
        server.route("POST", groqPath, answer(c.status, c.body));
        server.route("POST", geminiPath, answer(c.status, c.body));
        const CloudHosts hosts{.groq = server.baseURL(), .gemini = server.baseURL()};
        platform::LogCapture log;
        EXPECT_EQ(cloudtest::await(BYOKValidator::validateGroqKey("gsk-secret", hosts)), c.expected) << c.reason;
        EXPECT_EQ(cloudtest::await(BYOKValidator::validateGeminiKey("AIza-secret", hosts)), c.expected) << c.reason;
        // Comparing the whole list also proves that each probe logs exactly one line. The line
        // ends with the status, so the response body does not reach the log.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{c.logLine, c.logLine})) << c.reason;
        // Both test keys contain this word, so one search covers the two probes.
        EXPECT_FALSE(log.contains("secret")) << "the key is never logged";
    }
}

TEST(BYOKValidatorTests, ProbeBodiesAreTheSmallestCompletionAndTheKeyGoesUnchanged)
{
    platform::HttpTestServer server;
    server.route("POST", groqPath, answer(200));
    server.route("POST", geminiPath, answer(200));
    const CloudHosts hosts{.groq = server.baseURL(), .gemini = server.baseURL()};

    (void)cloudtest::await(BYOKValidator::validateGroqKey("  gsk key", hosts));
    (void)cloudtest::await(BYOKValidator::validateGeminiKey("AIza", hosts));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, groqPath);
    // Three spaces follow "Bearer": one from the header format and two from the key itself.
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer   gsk key") << "no trimming";
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    // Both sides are parsed first, so member order and spacing do not matter, but an extra or
    // missing member fails the test.
    EXPECT_EQ(Json::parse(requests[0].body), Json::parse(R"({"model":"openai/gpt-oss-20b","max_tokens":1,
        "temperature":0,"messages":[{"role":"user","content":"hi"}]})"));
    // The JSON library treats 0 and 0.0 as equal, so the comparison above cannot tell them apart;
    // the number type needs its own check.
    EXPECT_TRUE(Json::parse(requests[0].body)["temperature"].is_number_integer());

    EXPECT_EQ(requests[1].path, geminiPath);
    EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer AIza");
    EXPECT_EQ(Json::parse(requests[1].body), Json::parse(R"({"model":"gemini-2.5-flash-lite","max_tokens":1,
        "messages":[{"role":"user","content":"hi"}]})"))
        << "Gemini gets no temperature";
}

TEST(BYOKValidatorTests, NoAnswerIsANetworkErrorWithTheTransportCode)
{
    platform::LogCapture log;
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once and no outside network is needed.
    const CloudHosts refused{.groq = "http://127.0.0.1:1", .gemini = "http://127.0.0.1:1"};
    EXPECT_EQ(cloudtest::await(BYOKValidator::validateGroqKey("k", refused)), Result::networkError());
    EXPECT_TRUE(log.contains("[BYOK] vendor=127.0.0.1 outcome=networkError urlErrorCode=-1004")) << "cannot connect";

    log.clear();
    // Neither text gives a usable address. The caller must still receive an ordinary result and
    // not an exception, the same one as for a failed connection.
    const CloudHosts malformed{.groq = "no host here", .gemini = "::"};
    EXPECT_EQ(cloudtest::await(BYOKValidator::validateGroqKey("k", malformed)), Result::networkError());
    EXPECT_EQ(cloudtest::await(BYOKValidator::validateGeminiKey("k", malformed)), Result::networkError());
}

TEST(BYOKValidatorTests, ResultsCompareByCaseAndStatus)
{
    EXPECT_EQ(Result::vendorError(500), Result::vendorError(500));
    EXPECT_NE(Result::vendorError(500), Result::vendorError(502));
    // The case counts as well as the number: a vendor error built with 429 is not the throttled
    // result, although both stem from the same status.
    EXPECT_NE(Result::vendorError(429), Result::throttled());
    EXPECT_EQ(Result::valid(), Result::valid());
    EXPECT_NE(Result::valid(), Result::invalid());
}

} // namespace
} // namespace tarnwell
