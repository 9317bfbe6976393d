/*
 * Drives GroqService against a local HTTP server, from the bytes of one upload to the usage event
 * a call leaves behind. A test scripts the reply with route, awaits transcribeAudio, then reads
 * back the requests the server received and the events queued in the tracker. With no RoutingGuard
 * the calls go straight to the transcription path with the developer key; a guard created before
 * the call switches them to the proxy or to the user's own keys. The two static helpers, body
 * building and duration estimate, are tested without a server.
 */
#include "TarnwellCore/Sync/GroqService.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CloudTestSupport.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Platform/Net/HttpError.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/GroqError.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using Response = platform::HttpTestServer::Response;
using FormPart = platform::HttpTestServer::FormPart;
using cloudtest::RoutingGuard;

// Serves both to register the reply and to check the URL the service builds; proxied calls arrive
// at a different path and need their own route.
constexpr const char* transcriptionPath = "/openai/v1/audio/transcriptions";

// A canonical 16 kHz mono 16-bit header (byte rate 32 000) followed by `dataBytes` bytes of samples.
std::vector<std::uint8_t> wav(std::size_t dataBytes, std::uint32_t byteRate = 32000)
{
    // Fields that are not written below stay zero, and the four dots land in the size field, so
    // the buffer suits code that looks at the byte rate and the total length.
    std::vector<std::uint8_t> bytes(44 + dataBytes, 0);
    const std::string riff = "RIFF....WAVEfmt ";
    std::copy(riff.begin(), riff.end(), bytes.begin());
    for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian, lowest byte first: 32000 is 0x7D00, so offsets 28 to 31 become 00 7D 00
        // 00.
        bytes[28 + i] = static_cast<std::uint8_t>(byteRate >> (8 * i));
    }
    for (std::size_t i = 44; i < bytes.size(); ++i) {
        // A changing pattern, not silence, so that a lost or shifted byte shows when the upload is
        // compared. The first sample byte is 44 * 7 = 308, stored as 52.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

// Copies byte for byte, zeros and invalid UTF-8 included, so that binary audio can be compared
// with a part the server received.
std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The default text has spaces at both ends and the body has an extra key, so a test can see that
// the first are kept and the second is ignored.
Response transcript(const std::string& body = R"({"text":"  hello there  ","x_groq":{"id":"1"}})")
{
    return Response{.headers = {{"Content-Type", "application/json"}}, .body = body};
}

// Members are built in declaration order, so the service comes last, once the server has a base
// URL and the fakes exist, and it is destroyed first. Tests change the credentials and prompts
// after construction and expect the next call to see the change.
class GroqServiceTest : public ::testing::Test {
protected:
    // This body runs after the service member has been built, which works because the key is
    // looked up during a call.
    GroqServiceTest() { credentials.developerKeys = {{"groq_api_key", "dev-key"}}; }

    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    cloudtest::FakePrompts prompts;
    UsageTracker usage;
    GroqService service{{.credentials = credentials,
                         .usage = usage,
                         .hosts = {.groq = server.baseURL()},
                         .blockingPool = platform::ThreadPool::shared()},
                        prompts};
};

// The sample holds a zero byte, 0xFF and a CR LF pair, which C-string handling, text conversion or
// newline rewriting would damage. The boundary is a parameter, so the whole body can be compared
// exactly.
TEST(GroqMultipartBody, ByteForByte)
{
    const std::vector<std::uint8_t> audio{'R', 'I', 0, 0xFF, '\r', '\n'};
    const std::string expected = "--B-1\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\n" +
                                 text(audio) +
                                 "\r\n"
                                 "--B-1\r\n"
                                 "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                                 "whisper-large-v3-turbo\r\n";
    // The prompt part goes between the model part and the closing line, and it is the one part
    // that may be absent.
    const std::string promptPart = "--B-1\r\n"
                                   "Content-Disposition: form-data; name=\"prompt\"\r\n\r\n"
                                   "Tarnwell, Kestrane\r\n";
    // The last delimiter differs from the others by the two hyphens after the boundary; without
    // them a multipart reader would expect another part.
    const std::string closing = "--B-1--\r\n";
    EXPECT_EQ(GroqService::buildSTTMultipartBody(audio, "whisper-large-v3-turbo", "B-1", std::nullopt),
              expected + closing);
    EXPECT_EQ(GroqService::buildSTTMultipartBody(audio, "whisper-large-v3-turbo", "B-1", ""), expected + closing)
        << "an empty prompt sends no prompt part";
    EXPECT_EQ(GroqService::buildSTTMultipartBody(audio, "whisper-large-v3-turbo", "B-1", "Tarnwell, Kestrane"),
              expected + promptPart + closing);
}

// The estimate is the number of bytes after the 44-byte header divided by the byte rate: 88200
// bytes at 44100 per second give 2.0. No data, a zero rate or a buffer too short to hold a header
// gives no value instead of zero seconds.
TEST(GroqAudioEstimate, ByteRateAtOffset28)
{
    struct Case {
        std::string reason;
        std::vector<std::uint8_t> data;
        std::optional<double> expected;
    };
    const std::vector<Case> cases{
        {"one second of 16 kHz 16-bit mono", wav(32000), 1.0},
        {"header only", wav(0), std::nullopt},
        {"one data byte", wav(1), 1.0 / 32000.0},
        {"byte rate zero", wav(3200, 0), std::nullopt},
        {"shorter than a header", std::vector<std::uint8_t>(30, 0xFF), std::nullopt},
        {"another byte rate", wav(44100 * 2, 44100), 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GroqService::estimateAudioSeconds(c.data), c.expected) << c.reason;
    }
}

// Follows one successful call from end to end: the returned text, the request on the wire and the
// single usage event.
TEST_F(GroqServiceTest, DirectRouteSendsTheExactRequestAndRecordsOneEvent)
{
    prompts.bias = "Tarnwell, Kestrane";
    server.route("POST", transcriptionPath, transcript());
    const auto audio = wav(32000);
    EXPECT_EQ(service.sttURL(), server.baseURL() + transcriptionPath);
    // The transcript is handed back untrimmed, with the two spaces at each end.
    EXPECT_EQ(cloudtest::await(service.transcribeAudio(audio, "record-1")), "  hello there  ");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, transcriptionPath);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer dev-key");
    const auto contentType = requests[0].headers.value("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
    const auto boundary = contentType.substr(prefix.size());
    // The boundary is new for each call, so it is read back from the header and then used to
    // rebuild the body whose size Content-Length must match.
    EXPECT_TRUE(platform::Uuid::isValid(boundary)) << boundary;
    EXPECT_EQ(requests[0].headers.value("Content-Length"),
              std::to_string(
                  GroqService::buildSTTMultipartBody(audio, "whisper-large-v3-turbo", boundary, prompts.bias).size()));
    EXPECT_EQ(requests[0].formParts, (std::vector<FormPart>{{"file", "audio.wav", "audio/wav", text(audio)},
                                                            {"model", "", "", "whisper-large-v3-turbo"},
                                                            {"prompt", "", "", "Tarnwell, Kestrane"}}));

    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(platform::Uuid::isValid(events[0].clientEventId));
    // An exact timestamp here and a latency of exactly 0 below depend on time standing still while
    // the call is awaited.
    EXPECT_EQ(events[0].eventTs, 1736121600000);
    EXPECT_EQ(events[0].provider, "groq");
    EXPECT_EQ(events[0].model, "whisper-large-v3-turbo");
    EXPECT_EQ(events[0].tier, "");
    EXPECT_EQ(events[0].operation, "stt");
    EXPECT_EQ(events[0].inputTokens, std::nullopt);
    EXPECT_EQ(events[0].outputTokens, std::nullopt);
    // 32000 data bytes at 32000 bytes per second.
    EXPECT_EQ(events[0].audioSeconds, 1.0);
    EXPECT_EQ(events[0].latencyMs, 0);
    EXPECT_EQ(events[0].recordId, "record-1");
}

TEST_F(GroqServiceTest, ProxyRouteUsesTheAccountBearerAndNoKey)
{
    // The base URL ends in a slash and has a path of its own: joining must keep /api and not
    // double the slash, giving /api/v1/proxy/groq.
    const RoutingGuard routing(cloudtest::routing(server.baseURL() + "/api/", AIProxyMode::proxy));
    server.route("POST", "/api/v1/proxy/groq", transcript(R"({"text":"via proxy"})"));
    EXPECT_EQ(cloudtest::await(service.transcribeAudio(wav(0), std::nullopt)), "via proxy");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer identity-uuid");
    ASSERT_EQ(requests[0].formParts.size(), 2u) << "no bias prompt: file and model only";
    // The fixture does hold a developer key, so an empty list shows that the proxy route does not
    // even ask for it.
    EXPECT_TRUE(credentials.developerReads().empty());
    const auto events = usage.queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    // The provider name tells the routes apart in the usage data: groq for direct calls,
    // groq_proxy here and groq_byok for the user's own key.
    EXPECT_EQ(events[0].provider, "groq_proxy");
    EXPECT_EQ(events[0].tier, "commercial");
    EXPECT_EQ(events[0].audioSeconds, std::nullopt) << "a header-only file has no duration but is still sent";
    EXPECT_EQ(events[0].recordId, std::nullopt);
}

// The developer key from the fixture is available throughout, yet the call must fail before
// anything is sent or recorded.
TEST_F(GroqServiceTest, OwnKeysModeNeverFallsBackToTheDeveloperKey)
{
    const RoutingGuard routing(cloudtest::routing(server.baseURL(), AIProxyMode::byokDirect));
    server.route("POST", transcriptionPath, transcript());
    const auto missing =
        cloudtest::errorOf<GroqError>([&] { (void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt)); });
    ASSERT_TRUE(missing);
    EXPECT_STREQ(missing->what(), "Groq API key not configured");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(usage.queuedEvents().empty());

    // The same service instance succeeds once the key is there, so an earlier failure must not be
    // remembered.
    credentials.ownKeys = {{BYOKProvider::groq, "own-groq"}};
    (void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt));
    EXPECT_EQ(server.requests().at(0).headers.value("Authorization"), "Bearer own-groq");
    EXPECT_EQ(usage.queuedEvents().at(0).provider, "groq_byok");
    EXPECT_EQ(usage.queuedEvents().at(0).tier, "");
}

TEST_F(GroqServiceTest, NoDeveloperKeySendsNothing)
{
    credentials.developerKeys.clear();
    const auto missing =
        cloudtest::errorOf<GroqError>([&] { (void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt)); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), GroqError::Case::noAPIKey);
    // The lookup is made once, with the keychain name and the name of the environment variable as
    // a pair.
    EXPECT_EQ(credentials.developerReads(),
              (std::vector<std::pair<std::string, std::string>>{{"groq_api_key", "GROQ_API_KEY"}}));
    EXPECT_TRUE(server.requests().empty());
}

// Every refusal becomes an apiError that carries the body. A body that is not UTF-8 is replaced by
// "unknown", except on a proxied 429, where the text after the prefix stays empty. That proxied
// 429 is also the one refusal that is logged.
TEST_F(GroqServiceTest, RefusalsPerRoute)
{
    struct Case {
        std::string reason;
        bool proxied;
        Response response;
        std::string message;
        std::string logged; // empty: nothing logged
    };
    // Longer than the 200 characters expected in the log line, while the error message must carry
    // all 250.
    const std::string longBody(250, 'r');
    const std::vector<Case> cases{
        {"proxy 429 logs 200 characters and carries the body", true, Response{.status = 429, .body = longBody},
         "Groq API error: " + longBody,
         "[GroqService] Proxy HTTP 429 (vendor rate-limit) \u2014 body=" + std::string(200, 'r')},
        {"proxy 429 with a body that is not UTF-8", true, Response{.status = 429, .body = "\xC3("},
         "Groq API error: ", "[GroqService] Proxy HTTP 429"},
        {"proxy 503 with a body that is not UTF-8", true, Response{.status = 503, .body = "\xFF"},
         "Groq API error: unknown", ""},
        {"direct 429 is a plain refusal", false, Response{.status = 429, .body = "slow down"},
         "Groq API error: slow down", ""},
        {"direct 401 with a body that is not UTF-8", false, Response{.status = 401, .body = "\xFF"},
         "Groq API error: unknown", ""},
    };
    for (const auto& c : cases) {
        // The guard lives for one pass of the loop, so the routing of a proxied case does not leak
        // into the direct cases after it. An empty optional leaves the call on the direct route.
        const RoutingGuard routing(c.proxied ? std::optional(cloudtest::routing(server.baseURL(), AIProxyMode::proxy))
                                             : std::nullopt);
        server.route("POST", c.proxied ? "/v1/proxy/groq" : transcriptionPath, c.response);
        // A fresh capture for each case, so that the entry count covers this call alone.
        platform::LogCapture log;
        const auto refused = cloudtest::errorOf<GroqError>(
            [&] { (void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt)); });
        ASSERT_TRUE(refused) << c.reason;
        EXPECT_EQ(refused->kind(), GroqError::Case::apiError) << c.reason;
        EXPECT_EQ(refused->what(), c.message) << c.reason;
        if (c.logged.empty()) {
            EXPECT_TRUE(log.entries().empty()) << c.reason;
        } else {
            ASSERT_EQ(log.entries().size(), 1u) << c.reason;
            EXPECT_TRUE(log.entries()[0].message.starts_with(c.logged)) << c.reason;
            EXPECT_EQ(log.entries()[0].category, "groq");
        }
    }
    EXPECT_TRUE(usage.queuedEvents().empty()) << "refused calls record nothing";
}

// The server answered with success, so the call is recorded even though reading the text fails;
// the parse error itself reaches the caller. Four bodies therefore leave four events.
TEST_F(GroqServiceTest, AnUnreadableSuccessStillCountsAsACall)
{
    // In order: the key is missing, the value has the wrong type, the body is not JSON, and the
    // JSON breaks off inside a string.
    for (const std::string body : {R"({"transcript":"x"})", R"({"text":null})", "<html>", R"({"text":"cut)"}) {
        server.route("POST", transcriptionPath, transcript(body));
        EXPECT_THROW((void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt)), nlohmann::json::exception)
            << body;
    }
    EXPECT_EQ(usage.queuedEvents().size(), 4u);
}

// Unlike an unreadable but complete reply, a connection lost partway through the body counts as no
// call, so no event is queued.
TEST_F(GroqServiceTest, ATruncatedReplyIsATransportFailureAndNoCall)
{
    server.route("POST", transcriptionPath, Response{.body = R"({"text":"a long transcript"})", .dropAfterBytes = 5});
    const auto cut = cloudtest::errorOf<platform::HttpError>(
        [&] { (void)cloudtest::await(service.transcribeAudio(wav(10), std::nullopt)); });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->code(), platform::HttpError::Code::networkConnectionLost);
    EXPECT_TRUE(usage.queuedEvents().empty());
}

// The gate holds back the reply, and the manual clock makes the timeout happen without real
// waiting. Neither way of ending the call may queue an event.
TEST_F(GroqServiceTest, AServiceThatNeverAnswersTimesOutOrIsCancelled)
{
    const auto gate = std::make_shared<platform::HttpTestServer::Gate>();
    server.route("POST", transcriptionPath, Response{.body = "{}", .holdUntil = gate});
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    {
        cloudtest::Driven<std::string> call(executor, clock, service.transcribeAudio(wav(32000), std::nullopt));
        // The request must have reached the server before the clock moves, so that the timeout
        // hits a call already waiting for its answer.
        cloudtest::runUntilRequests(executor, server, 1);
        clock.advance(GroqService::timeouts.sessionResource);
        const auto timedOut = cloudtest::errorOf<platform::HttpError>([&] { (void)call.finish(); });
        ASSERT_TRUE(timedOut);
        EXPECT_EQ(timedOut->code(), platform::HttpError::Code::timedOut);
    }
    {
        cloudtest::Driven<std::string> call(executor, clock, service.transcribeAudio(wav(32000), std::nullopt));
        // The server still counts the request of the first call, so the second call brings the
        // total to 2.
        cloudtest::runUntilRequests(executor, server, 2);
        call.cancel();
        EXPECT_TRUE(cloudtest::errorOf<platform::CancellationError>([&] { (void)call.finish(); }));
    }
    EXPECT_TRUE(usage.queuedEvents().empty());
    // Opened after both calls have ended; opened sooner, it would let the server answer and the
    // calls could simply finish.
    gate->open();
}

} // namespace
} // namespace tarnwell
