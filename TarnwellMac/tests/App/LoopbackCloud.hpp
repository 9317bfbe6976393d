#pragma once

#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"
#include "TarnwellCore/Sync/GroqService.hpp"
#include "TarnwellCore/tests/Sync/CloudTestSupport.hpp"
#include "TarnwellMac/App/ProviderDictationCloud.hpp"
#include "TestSupport/HttpTestServer.hpp"

namespace tarnwell::test {

// The real Groq and clean-up clients on one loopback server, with developer keys for the free Groq
// and the Gemini rows; a transcription answers " hello there " until a test routes it otherwise.
// The usage tracker's clock never moves, so its events stay queued.
struct LoopbackCloud {
    platform::HttpTestServer server;
    cloudtest::FakeCredentials credentials;
    cloudtest::FakePrompts prompts;
    platform::ManualClock usageClock;
    platform::ManualExecutor usageExecutor;
    UsageTracker usage{usageClock, usageExecutor};
    CloudHosts hosts{.groq = server.baseURL(), .gemini = server.baseURL(), .deepSeek = server.baseURL()};
    CloudServiceCollaborators collaborators{
        .credentials = credentials, .usage = usage, .hosts = hosts, .blockingPool = platform::ThreadPool::shared()};
    GroqService speech{collaborators, prompts};
    CascadeLLMService cleanup{collaborators, prompts};
    ProviderDictationCloud cloud{speech, cleanup};

    LoopbackCloud()
    {
        credentials.developerKeys = {{"groq_api_key", "free-key"}, {"gemini_api_key_paid", "gemini-key"}};
        server.route("POST", "/openai/v1/audio/transcriptions",
                     platform::HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                                        .body = R"({"text":" hello there "})"});
    }
};

} // namespace tarnwell::test
