// A provider or the service that floods its answer cannot make a client buffer it: every client
// ends the call as soon as the answer passes the bound of what it reads.
#include <gtest/gtest.h>

#include <functional>

#include "ScriptedCascade.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/LogOutput.hpp"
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

constexpr std::size_t floodBytes = 4 * WireJson::maximumBodyBytes;

template <typename T>
platform::Task<void> ignoringResult(platform::Task<T> task)
{
    (void)co_await std::move(task);
}

// The clients of the cloud providers, all sent to one server with every key they may use.
struct ProviderClients {
    explicit ProviderClients(const std::string& baseURL)
        : hosts{.groq = baseURL, .gemini = baseURL, .deepSeek = baseURL}
    {
        credentials.developerKeys = cloudtest::everyDeveloperKey();
        credentials.developerKeys["gemini_api_key"] = "gemini-key"; // the native Gemini client's
    }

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
    auto routes = providerRoutes();
    routes.insert(routes.end(), {{"GET", "/health"}, {"POST", "/v1/identity/register"}, {"GET", "/v1/identity/link"}});
    for (const auto& [method, path] : routes) {
        server.route(method, path, Response{.body = "{\"a\":", .floodBytes = floodBytes});
    }
    const platform::LogCapture log;
    ProviderClients providers(server.baseURL());
    auto& [credentials, prompts, usage, hosts, collaborators, cascade, groq, gemini] = providers;
    const APIClient service(server.baseURL(), "token");
    const IdentityService identity{platform::ThreadPool::shared()};
    const DeviceLinkService links{platform::ThreadPool::shared()};
    const std::string tooLong(platform::HttpError::name(platform::HttpError::Code::dataLengthExceedsMaximum));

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
        EXPECT_NE(outcomeOf(c.call()).find(tooLong), std::string::npos) << c.client;
    }
    EXPECT_EQ(cloudtest::await(BYOKValidator::validateGroqKey("user-key", hosts)).kind,
              BYOKValidationResult::Case::networkError)
        << "a key probe answered by a flood is not a valid key";
    EXPECT_EQ(outcomeOf(identity.registerIfNeeded("uuid", server.baseURL(), "linux", std::nullopt, std::nullopt)), "");
    EXPECT_TRUE(log.contains(tooLong)) << "registration logs the refused answer";
    EXPECT_TRUE(usage.queuedEvents().empty()) << "no call counted";
}

TEST(CloudReplyBound, AFailedAnswerReachesLogLinesOnlyByItsStart)
{
    // Within the reply bound, far past what a log line holds.
    const std::string body = "the provider refuses: " + std::string(1 << 20, 'x');
    for (const int status : {400, 500}) { // a failure the cascade gives up on, and one it retries past
        SCOPED_TRACE(status);
        platform::HttpTestServer server;
        for (const auto& [method, path] : providerRoutes()) {
            server.route(method, path, Response{.status = status, .body = body});
        }
        const platform::LogCapture log;
        ProviderClients providers(server.baseURL());
        const struct {
            std::function<platform::Task<void>()> call;
            const char* client;
        } cases[] = {
            {[&] { return ignoringResult(providers.cascade.normalize("a spoken sentence", 3000)); },
             "clean-up cascade"},
            {[&] {
                 return ignoringResult(providers.groq.transcribeAudio(std::vector<std::uint8_t>(44, 0), std::nullopt));
             },
             "speech to text"},
            {[&] { return ignoringResult(providers.gemini.normalizeText("a spoken sentence")); }, "native Gemini"},
        };
        for (const auto& c : cases) {
            EXPECT_NE(outcomeOf(c.call()), "") << c.client << " fails";
        }
        EXPECT_TRUE(log.contains("the provider refuses: ")) << "the start of the body is logged";
        for (const auto& message : log.messages()) {
            EXPECT_LE(message.size(), platform::LogOutput::maximumMessageBytes) << message.substr(0, 200);
        }
    }
}

} // namespace
} // namespace tarnwell
