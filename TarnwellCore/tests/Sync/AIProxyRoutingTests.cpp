/*
 * Checks the process-wide routing configuration. configureRouting combines the given URL and UUID
 * with a mode taken from BYOKActivationState, and config() hands back the stored result, or
 * nothing while unconfigured. The fixture clears that configuration around each test and points
 * XDG_CONFIG_HOME at a temporary folder. The last test runs two writers against one reader to show
 * that a configuration is replaced as a whole.
 */
#include "TarnwellCore/Sync/AIProxyRouting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"

namespace tarnwell {
namespace {

platform::Url url(std::string_view text)
{
    return *platform::Url::parse(text);
}

// Routing is process-wide: every test starts and ends unconfigured, with its own defaults folder.
class AIProxyRoutingTest : public ::testing::Test {
protected:
    AIProxyRoutingTest() { AIProxyRouting::setConfig(std::nullopt); }
    ~AIProxyRoutingTest() override { AIProxyRouting::setConfig(std::nullopt); }

    // Declared before environment, whose initializer reads its path; the reverse order of
    // destruction also ends the override while the folder still exists.
    platform::TemporaryDirectory config{"routing-defaults"};
    platform::Env::Override environment{{"XDG_CONFIG_HOME", config.path().string()}};
};

TEST_F(AIProxyRoutingTest, UnconfiguredRoutingTakesTheDeveloperKeyRoad)
{
    EXPECT_EQ(AIProxyRouting::config(), std::nullopt);
    EXPECT_FALSE(AIProxyRouting::shouldUseLLMProxy(AIProxyRouting::config()));
}

TEST_F(AIProxyRoutingTest, TheOwnKeysSwitchChoosesTheModeAtEachConfiguration)
{
    AIProxyRouting::configureRouting(url("https://api.example.com"), "UUID-1");
    EXPECT_EQ(AIProxyRouting::config(), (AIProxyConfig{url("https://api.example.com"), "UUID-1", AIProxyMode::proxy}));
    EXPECT_TRUE(AIProxyRouting::shouldUseLLMProxy(AIProxyRouting::config()));

    // Activating own keys leaves the stored mode alone: it stays proxy until configureRouting runs
    // again and stores byokDirect.
    BYOKActivationState::activate();
    EXPECT_EQ(AIProxyRouting::config()->mode, AIProxyMode::proxy) << "the switch acts at the next configuration";
    AIProxyRouting::configureRouting(url("https://api.example.com"), "UUID-1");
    EXPECT_EQ(AIProxyRouting::config()->mode, AIProxyMode::byokDirect);
    EXPECT_FALSE(AIProxyRouting::shouldUseLLMProxy(AIProxyRouting::config()));

    BYOKActivationState::deactivate();
    AIProxyRouting::configureRouting(url("https://api.example.com"), "UUID-1");
    EXPECT_EQ(AIProxyRouting::config()->mode, AIProxyMode::proxy);
}

TEST_F(AIProxyRoutingTest, ArgumentsAreStoredAsGivenAndTheLastWriterWins)
{
    AIProxyRouting::configureRouting(url("https://first.example.com/base"), "");
    EXPECT_EQ(AIProxyRouting::config()->bearerUUID, "");
    AIProxyRouting::configureRouting(url("https://second.example.com:8443/v2"), "UUID-2");
    EXPECT_EQ(AIProxyRouting::config()->proxyBaseURL.string(), "https://second.example.com:8443/v2");
    EXPECT_EQ(AIProxyRouting::config()->bearerUUID, "UUID-2");
}

TEST_F(AIProxyRoutingTest, ReadersSeeWholeConfigurationsWhileOthersConfigure)
{
    // Each writer pairs its URL with its own UUID; a reader must never see one writer's URL with
    // the other's UUID.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (const auto& [base, uuid] :
         {std::pair{"https://a.example.com", "AAAA"}, std::pair{"https://b.example.com", "BBBB"}}) {
        // base and uuid are captured by copy because the threads outlive the loop that binds them.
        writers.emplace_back([&, base, uuid] {
            while (!stop) {
                AIProxyRouting::configureRouting(url(base), uuid);
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        // Both fields must come from one snapshot; calling config() twice could straddle a write
        // and count a false mismatch.
        if (const auto config = AIProxyRouting::config()) {
            const bool a = config->proxyBaseURL.host() == "a.example.com";
            // A mix shows as disagreement: host a.example.com with BBBB gives true against false.
            if (a != (config->bearerUUID == "AAAA")) {
                ++torn;
            }
        }
    }
    // The writers loop until this is set, so it has to precede join.
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace tarnwell
