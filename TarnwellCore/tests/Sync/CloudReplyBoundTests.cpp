// A provider or the service that floods its answer cannot make a client buffer it: every client
// ends the call as soon as the answer passes the bound of what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "RoutingGuard.hpp"
#include "ScriptedCascade.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Net/HttpError.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Commercial/BYOKValidator.hpp"
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"
#include "TarnwellCore/Commercial/IdentityService.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/GeminiService.hpp"
#include "TarnwellCore/Sync/GroqService.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"
#include "TestSupport/HttpTestServer.hpp"

namespace tarnwell {
namespace {

using Response = platform::HttpTestServer::Response;

// Four times the largest body WireJson admits, so the flood still overshoots a client whose bound
// equals that maximum, and a client that kept reading would not end with the length error.
constexpr std::size_t floodBytes = 4 * WireJson::maximumBodyBytes;

// Gives calls with different result types one type, Task<void>, so that a table can hold them side
// by side. The task is taken by value and so lives in this coroutine's frame until it ends; an
// error it throws passes through co_await to the caller.
template <typename T>
platform::Task<void> ignoringResult(platform::Task<T> task)
{
    (void)co_await std::move(task);
}

// The clients of the cloud providers, all sent to one server with every key they may use.
struct ProviderClients {
    // The body runs after all members are built, so the clients were handed `credentials` while it
    // was still empty. They see these keys because they look them up at the time of a call.
    explicit ProviderClients(const std::string& baseURL)
        : hosts{.groq = baseURL, .gemini = baseURL, .deepSeek = baseURL}
    {
        credentials.developerKeys = cloudtest::everyDeveloperKey();
        credentials.developerKeys["gemini_api_key"] = "gemini-key"; // the native Gemini client's
    }

    // The order of the fields matters twice. `collaborators` refers to the fields above it and the
    // clients are built from `collaborators`, so each must come after what it uses; and the flood
    // test unpacks the struct by position, so a field added or moved here must be changed there
    // too.
    cloudtest::FakeCredentials credentials;
    cloudtest::FakePrompts prompts;
    UsageTracker usage;
    CloudHosts hosts;
    CloudServiceCollaborators collaborators{
        .credentials = credentials, .usage = usage, .hosts = hosts, .blockingPool = platform::ThreadPool::shared()};
    CascadeLLMService cascade{collaborators, prompts};
    GroqService groq{collaborators, prompts};
    GeminiService gemini{collaborators};
};

// The provider routes the clients above call.
const std::vector<std::pair<std::string, std::string>>& providerRoutes()
{
    // One server plays all the hosts, so the path alone tells the providers apart. Gemini has two
    // entries because the cascade and the native client call it on different paths.
    static const std::vector<std::pair<std::string, std::string>> routes{
        {"POST", cloudtest::groqPath},
        {"POST", cloudtest::geminiPath},
        {"POST", cloudtest::deepSeekPath},
        {"POST", "/openai/v1/audio/transcriptions"},
        {"POST", "/v1beta/models/gemini-2.5-flash:generateContent"}};
    return routes;
}

// What a call ended with: the description of its error, or "" when it returned.
std::string outcomeOf(platform::Task<void> task)
{
    // Only the description is kept, so an error whose what() is empty would look like a call that
    // returned. Something thrown that is not a std::exception passes through and fails the test.
    try {
        cloudtest::await(std::move(task));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(CloudReplyBound, EveryClientEndsAFloodedAnswerAtItsBound)
{
    platform::HttpTestServer server;
    // A copy, since the shared list is const and the service's own routes are wanted in this test
    // alone.
    auto routes = providerRoutes();
    routes.insert(routes.end(), {{"GET", "/health"}, {"POST", "/v1/identity/register"}, {"GET", "/v1/identity/link"}});
    for (const auto& [method, path] : routes) {
        // The body opens a JSON object that the flood never completes. No failure status is set,
        // so it is the length of the answer, not its status, that has to end the call.
        server.route(method, path, Response{.body = "{\"a\":", .floodBytes = floodBytes});
    }
    const platform::LogCapture log;
    ProviderClients providers(server.baseURL());
    // Binds references to the fields in their declared order, so `usage` and `hosts` below are the
    // very objects the clients work with.
    auto& [credentials, prompts, usage, hosts, collaborators, cascade, groq, gemini] = providers;
    const APIClient service(server.baseURL(), "token");
    const IdentityService identity;
    const DeviceLinkService links;
    // Taken from HttpError itself, so the checks below look for the error's name inside a longer
    // description and do not depend on the wording around it.
    const std::string tooLong(platform::HttpError::name(platform::HttpError::Code::dataLengthExceedsMaximum));

    // Each case holds a function that makes the task, not the task itself, because a task is moved
    // into the await and can be run just once. The lambdas capture by reference, so they must not
    // outlive the clients above.
    const struct {
        std::function<platform::Task<void>()> call;
        const char* client;
    } cases[] = {
        {[&] { return ignoringResult(cascade.normalize("a spoken sentence", 3000)); }, "clean-up cascade"},
        {[&] { return ignoringResult(groq.transcribeAudio(std::vector<std::uint8_t>(44, 0), std::nullopt)); },
         "speech to text"},
        {[&] { return ignoringResult(gemini.normalizeText("a spoken sentence")); }, "native Gemini"},
        {[&] { return ignoringResult(service.health()); }, "the service's API"},
        {[&] { return ignoringResult(links.list("uuid", server.baseURL())); }, "device links"},
    };
    for (const auto& c : cases) {
        // A call that returned gives "", in which the name is not found, so a client that accepted
        // the flood fails here as surely as one that ended with another error.
        EXPECT_NE(outcomeOf(c.call()).find(tooLong), std::string::npos) << c.client;
    }
    // The key probe does not throw; it reports the refused answer through the kind of its result.
    EXPECT_EQ(cloudtest::await(BYOKValidator::validateGroqKey("user-key", hosts)).kind,
              BYOKValidationResult::Case::networkError)
        << "a key probe answered by a flood is not a valid key";
    // Registration must return normally even though its answer was refused, hence the empty
    // outcome. The log is then the place where the refusal can be seen.
    EXPECT_EQ(outcomeOf(identity.registerIfNeeded("uuid", server.baseURL(), "linux", std::nullopt, std::nullopt)), "");
    EXPECT_TRUE(log.contains(tooLong)) << "registration logs the refused answer";
    // The cascade, Groq and Gemini clients share this tracker, so one check covers all three.
    EXPECT_TRUE(usage.queuedEvents().empty()) << "no call counted";
}

// How many characters of `body` follow `marker` in the line that shows most of it.
std::size_t mostShownOf(const std::string& body, std::string_view marker, const std::vector<std::string>& lines)
{
    std::size_t most = 0;
    for (const std::string_view line : lines) {
        // The search resumes one character after the last hit, so a line that holds the marker
        // several times is measured at each of them. Lines without the marker add nothing, and if
        // none has it the result is 0.
        for (auto at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
            const auto shown = line.substr(at + marker.size());
            // Counts equal characters from the start of the body and stops at the first difference
            // or at the shorter end. With the marker "body=", a line ending in "body=the prov..."
            // gives 8, since "the prov" matches and the first dot does not.
            const auto end = std::mismatch(shown.begin(), shown.end(), body.begin(), body.end()).first;
            most = std::max(most, static_cast<std::size_t>(end - shown.begin()));
        }
    }
    return most;
}

// Each client shows a failed answer in a line of its own by the answer's start only. The log's own
// cut at LogOutput::maximumMessageBytes would hide a client that showed it whole, so each line is
// held to the clients' bound, far below it.
TEST(CloudReplyBound, AFailedAnswerReachesLogLinesOnlyByItsStart)
{
    // Within the reply bound, far past what a log line holds.
    const std::string body = "the provider refuses: " + std::string(1 << 20, 'x');
    // Routing is a function of the server because the proxy's address is known only once a case
    // has started its own server.
    const auto proxied = [](const platform::HttpTestServer& server) {
        return std::optional(cloudtest::routing(server.baseURL(), AIProxyMode::proxy));
    };
    const auto direct = [](const platform::HttpTestServer&) { return std::optional<AIProxyConfig>(); };
    using Call = std::function<platform::Task<void>(ProviderClients&, const APIClient&)>;
    // The calls capture nothing and take the clients as arguments, since each case builds new
    // ones.
    const Call cleanUp = [](ProviderClients& p, const APIClient&) {
        return ignoringResult(p.cascade.normalize("a spoken sentence", 3000));
    };
    const Call speechToText = [](ProviderClients& p, const APIClient&) {
        return ignoringResult(p.groq.transcribeAudio(std::vector<std::uint8_t>(44, 0), std::nullopt));
    };
    const Call nativeGemini = [](ProviderClients& p, const APIClient&) {
        return ignoringResult(p.gemini.normalizeText("a spoken sentence"));
    };
    const Call serviceHealth = [](ProviderClients&, const APIClient& service) {
        return ignoringResult(service.health());
    };
    const std::vector<std::pair<std::string, std::string>> proxyRoutes{
        {"POST", "/v1/proxy/gemini"}, {"POST", "/v1/proxy/groq-llm"}, {"POST", "/v1/proxy/groq"}};
    // The body is plain ASCII, so the bytes counted by mostShownOf equal characters and can be
    // compared with this bound directly.
    constexpr auto bound = WireJson::loggedBodyCharacters;
    const struct {
        std::function<std::optional<AIProxyConfig>(const platform::HttpTestServer&)> routing;
        int status;
        std::vector<std::pair<std::string, std::string>> routes;
        Call call;
        std::string marker; // what precedes the body in the client's line
        std::size_t shown;  // how much of the body that line shows
        const char* client;
    } cases[] = {
        {direct, 400, providerRoutes(), cleanUp, "body=", bound, "clean-up cascade, a failure it gives up on"},
        {direct, 500, providerRoutes(), cleanUp, "body=", bound, "clean-up cascade, a failure it retries past"},
        {proxied, 500, proxyRoutes, cleanUp, "body=", bound, "clean-up cascade through the proxy"},
        {proxied, 429, proxyRoutes, speechToText, "body=", bound, "speech to text through the proxy, rate-limited"},
        {direct, 400, providerRoutes(), speechToText, "body=", 0, "speech to text straight to Groq logs none of it"},
        {direct, 500, providerRoutes(), speechToText, "body=", 0, "speech to text straight to Groq logs none of it"},
        {direct, 400, providerRoutes(), nativeGemini, "body=", 0, "native Gemini logs none of it"},
        {direct, 500, providerRoutes(), nativeGemini, "body=", 0, "native Gemini logs none of it"},
        {direct, 500, {{"GET", "/health"}}, serviceHealth, "HTTP 500: ", bound, "the service's API"},
    };
    for (const auto& c : cases) {
        platform::HttpTestServer server;
        // All the routes of a case give the same failure, so a cascade that moves on to another
        // provider cannot end in success.
        for (const auto& [method, path] : c.routes) {
            server.route(method, path, Response{.status = c.status, .body = body});
        }
        // The guard puts the case's routing in place for the whole process and resets it at the
        // end of the iteration, so no case inherits the proxy of the one before. Both captures
        // start before the clients are built and so also see what is written during construction.
        const cloudtest::RoutingGuard routing(c.routing(server));
        const platform::LogCapture log;
        const platform::ConsoleCapture console;
        ProviderClients providers(server.baseURL());
        const APIClient service(server.baseURL(), "token");
        // Without this check, a call that succeeded and logged nothing would satisfy the cases
        // that expect 0 characters.
        EXPECT_NE(outcomeOf(c.call(providers, service)), "") << c.client << " at " << c.status << " fails";
        // Log messages and console output are joined, so a body shown in either place is measured.
        auto lines = log.messages();
        const auto printed = console.lines();
        lines.insert(lines.end(), printed.begin(), printed.end());
        // Equality holds the client from both sides: one character past the bound fails, and so
        // does a line that shows less of the body than expected or is missing.
        EXPECT_EQ(mostShownOf(body, c.marker, lines), c.shown) << c.client << " at " << c.status;
    }
}

} // namespace
} // namespace tarnwell
