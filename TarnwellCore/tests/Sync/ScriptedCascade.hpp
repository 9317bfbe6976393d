#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>

#include "CloudTestSupport.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/CloudHosts.hpp"

// The clean-up cascade as the cloud tests build it, and what its providers answer on loopback.
namespace tarnwell::cloudtest {

// The chat-completion endpoint of each provider row.
inline constexpr const char* groqPath = "/openai/v1/chat/completions";
inline constexpr const char* geminiPath = "/v1beta/openai/chat/completions";
inline constexpr const char* deepSeekPath = "/chat/completions";

// A developer key for every row, each told apart by its value.
inline std::map<std::string, std::string> everyDeveloperKey()
{
    return {{"groq_api_key", "free-key"},
            {"gemini_api_key_paid", "gemini-key"},
            {"groq_api_key_paid", "paid-key"},
            {"deepseek_api_key", "deepseek-key"}};
}

// A successful chat completion with `content`; `usage` is spliced in after the choices (",\"usage\":{…}").
inline platform::HttpTestServer::Response reply(const std::string& content, const std::string& usage = "")
{
    return platform::HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                              .body = R"({"choices":[{"message":{"role":"assistant","content":)" +
                                                      nlohmann::json(content).dump() + "}}]" + usage + "}"};
}

inline platform::HttpTestServer::Response status(int code, std::string body = "refused")
{
    return platform::HttpTestServer::Response{.status = code, .body = std::move(body)};
}

// Both Groq rows share one endpoint on `server`; the paid row's key ("paid-key") tells them apart.
inline void routeGroq(platform::HttpTestServer& server, platform::HttpTestServer::Response free,
                      platform::HttpTestServer::Response paid)
{
    server.route("POST", groqPath, [free, paid](const platform::HttpTestServer::RecordedRequest& request) {
        return request.headers.value("Authorization") == "Bearer paid-key" ? paid : free;
    });
}

// The cascade over `credentials` with scripted prompts and a usage tracker of its own, its providers
// answering at `hosts` and its transfers running on the shared blocking pool.
struct ScriptedCascade {
    ScriptedCascade(const CloudCredentials& credentials, CloudHosts hosts)
        : service({.credentials = credentials,
                   .usage = usage,
                   .hosts = std::move(hosts),
                   .blockingPool = platform::ThreadPool::shared()},
                  prompts)
    {
    }

    FakePrompts prompts;
    UsageTracker usage;
    CascadeLLMService service;
};

} // namespace tarnwell::cloudtest
