/*
 * Runs the cascade on the real credential lookup, with an in-memory keychain, a controlled
 * environment and a local server in place of the outside world. Each test places one key, calls
 * editText and checks which provider was called, with which bearer token. It then checks that the
 * key appears in neither the console nor the log.
 */
#include "TarnwellCore/Sync/KeychainCloudCredentials.hpp"

#include <gtest/gtest.h>

#include "ScriptedCascade.hpp"
#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Sync/CascadeLLMService.hpp"
#include "TarnwellCore/Sync/KeychainHelper.hpp"

namespace tarnwell {
namespace {

using Response = platform::HttpTestServer::Response;

// The cascade on the application's own key stores: a private keychain and environment.
class KeychainCloudCredentialsTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    // The overrides come before the credentials and the cascade, so both are built, used and
    // destroyed while the replacements are in place.
    platform::Keychain::Override installed{keychain};
    // An empty optional unsets the variable, which keeps keys on the developer's machine out of
    // the test; DeepSeek is left as the one provider with a key.
    platform::Env::Override environment{{"GROQ_API_KEY", std::nullopt},
                                        {"GEMINI_API_KEY_PAID", std::nullopt},
                                        {"GROQ_API_KEY_PAID", std::nullopt},
                                        {"DEEPSEEK_API_KEY", "sk-deep-secret"}};
    platform::ConsoleCapture console;
    platform::LogCapture log;
    platform::HttpTestServer server;
    KeychainCloudCredentials credentials;
    cloudtest::ScriptedCascade cascade{
        credentials, {.groq = server.baseURL(), .gemini = server.baseURL(), .deepSeek = server.baseURL()}};
    CascadeLLMService& service = cascade.service;

    void expectNoKeyPrinted(std::string_view secret) const
    {
        for (const auto& line : console.lines()) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        EXPECT_FALSE(log.contains(secret));
    }
};

// Providers without a key are skipped without a request, so the server sees exactly one call.
TEST_F(KeychainCloudCredentialsTest, OnlyTheDeveloperKeyInTheEnvironmentIsCalledAndThenKept)
{
    server.route("POST", cloudtest::deepSeekPath,
                 Response{.body = R"({"choices":[{"message":{"content":"cleaned"}}]})"});
    EXPECT_EQ(cloudtest::await(service.editText("text", "fix")), "cleaned");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer sk-deep-secret");
    EXPECT_EQ(KeychainHelper::get("deepseek_api_key"), "sk-deep-secret") << "copied from the environment";
    expectNoKeyPrinted("sk-deep-secret");
}

// The DeepSeek developer key is still in the environment, but in this mode the one request goes to
// Gemini with the user's key.
TEST_F(KeychainCloudCredentialsTest, OwnKeysComeFromTheirOwnStore)
{
    BYOKKeychainService::setKey("own-gemini-secret", BYOKProvider::gemini);
    const cloudtest::RoutingGuard routing(cloudtest::routing(server.baseURL(), AIProxyMode::byokDirect));
    server.route("POST", cloudtest::geminiPath,
                 Response{.body = R"({"choices":[{"message":{"content":"from gemini"}}]})"});
    EXPECT_EQ(cloudtest::await(service.editText("text", "fix")), "from gemini");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("Authorization"), "Bearer own-gemini-secret");
    // A key stored for one provider must not answer for another.
    EXPECT_EQ(credentials.ownKey(BYOKProvider::groq), std::nullopt);
    expectNoKeyPrinted("own-gemini-secret");
}

} // namespace
} // namespace tarnwell
