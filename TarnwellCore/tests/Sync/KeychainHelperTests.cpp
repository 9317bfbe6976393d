/*
 * Checks how KeychainHelper finds, stores and removes keys, using an in-memory keychain that can
 * be told to fail. A lookup tries the keychain first and then the environment, and a key found in
 * the environment is written back for later runs. Storage errors are reported on the console by
 * key name and status number, and do not stop a usable key from being returned.
 */
#include "TarnwellCore/Sync/KeychainHelper.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/ConsoleCapture.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"

namespace tarnwell {
namespace {

using platform::KeychainOperation;
using platform::KeychainStatus;

class KeychainHelperTest : public ::testing::Test {
protected:
    // The test shares ownership with the override, so it can inspect the stored items and inject
    // failures while the helper uses the same keychain.
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::Override installed{keychain};
    platform::ConsoleCapture console;
    platform::LogCapture log;

    // No line of output or log may carry a key.
    void expectNoSecretPrinted(std::string_view secret)
    {
        for (const auto& line : console.lines()) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        EXPECT_FALSE(log.contains(secret));
    }
};

// The second lookup runs with the variable unset, so its answer can come from nowhere but the item
// stored by the first.
TEST_F(KeychainHelperTest, AKeyOnlyInTheEnvironmentIsStoredForLaterLaunches)
{
    {
        // The inner scope ends this override before the variable is unset below, so the two do not
        // overlap.
        const platform::Env::Override environment{{"GROQ_API_KEY", "gsk_from_env"}};
        EXPECT_EQ(KeychainHelper::apiKey("groq_api_key", "GROQ_API_KEY"), "gsk_from_env");
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Keychain] Saved groq_api_key from env to Keychain"});
    const platform::Env::Override unset{{"GROQ_API_KEY", std::nullopt}};
    EXPECT_EQ(KeychainHelper::apiKey("groq_api_key", "GROQ_API_KEY"), "gsk_from_env");
    ASSERT_EQ(keychain->items().size(), 1u);
    EXPECT_EQ(keychain->items()[0].attributes.service, "com.tarnwell");
    EXPECT_EQ(keychain->items()[0].attributes.account, "groq_api_key");
    // A key must stay on this device and not be synchronised to others.
    EXPECT_FALSE(keychain->items()[0].attributes.synchronizable);
    expectNoSecretPrinted("gsk_from_env");
}

TEST_F(KeychainHelperTest, WhereTheKeyComesFrom)
{
    struct Case {
        const char* reason;
        std::optional<std::string> stored;
        std::optional<std::string> environment;
        std::optional<std::string> expected;
        // What the keychain holds after the lookup, which shows whether the environment value was
        // written back.
        std::optional<std::string> storedAfter;
    };
    // An empty string counts as no key in either place. With both empty nothing is written, so the
    // stored empty string remains: the lookup gives no value while get still returns "".
    const std::vector<Case> cases{
        {"the keychain wins over a different environment value", "kc-key", "env-key", "kc-key", "kc-key"},
        {"an empty stored value counts as missing", "", "env-key", "env-key", "env-key"},
        {"an empty variable counts as unset", std::nullopt, "", std::nullopt, std::nullopt},
        {"empty in both places", "", "", std::nullopt, ""},
        {"nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"kept exactly, spaces included", " spaced ", std::nullopt, " spaced ", " spaced "},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left behind; on the first pass there is nothing to remove,
        // and that must be harmless.
        KeychainHelper::remove("deepseek_api_key");
        if (c.stored) {
            KeychainHelper::set(*c.stored, "deepseek_api_key");
        }
        const platform::Env::Override environment{{"DEEPSEEK_API_KEY", c.environment}};
        EXPECT_EQ(KeychainHelper::apiKey("deepseek_api_key", "DEEPSEEK_API_KEY"), c.expected) << c.reason;
        EXPECT_EQ(KeychainHelper::get("deepseek_api_key"), c.storedAfter) << c.reason;
    }
}

// A second set under the same name replaces the value instead of adding an item, so three calls
// leave two items. One name is a prefix of the other, so removal has to match the whole name.
TEST_F(KeychainHelperTest, SetTwiceKeepsOneItemAndNamesAreIndependent)
{
    KeychainHelper::set("first", "groq_api_key");
    KeychainHelper::set("second", "groq_api_key");
    KeychainHelper::set("paid", "groq_api_key_paid");
    EXPECT_EQ(keychain->items().size(), 2u);
    EXPECT_EQ(KeychainHelper::get("groq_api_key"), "second");
    EXPECT_EQ(KeychainHelper::get("groq_api_key_paid"), "paid");
    KeychainHelper::remove("groq_api_key");
    EXPECT_EQ(KeychainHelper::get("groq_api_key"), std::nullopt);
    EXPECT_EQ(KeychainHelper::get("groq_api_key_paid"), "paid");
}

TEST_F(KeychainHelperTest, AFailedSetKeepsTheEarlierValue)
{
    KeychainHelper::set("earlier", "gemini_api_key");
    // An item already exists, so the second set goes through the update operation, and that is
    // where the failure has to be planted.
    keychain->failNext(KeychainOperation::update, KeychainStatus::interactionNotAllowed);
    KeychainHelper::set("later", "gemini_api_key");
    EXPECT_EQ(KeychainHelper::get("gemini_api_key"), "earlier");
    // -25308 is the number behind interactionNotAllowed.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Keychain] Set error for gemini_api_key: -25308"});
    expectNoSecretPrinted("later");
}

TEST_F(KeychainHelperTest, AnEnvironmentKeyThatCannotBeStoredIsStillUsedButNotReportedAsSaved)
{
    // The keychain is empty, so storing uses add here, not update. The cast passes a raw status
    // number, which must appear unchanged in the message.
    keychain->failNext(KeychainOperation::add, static_cast<KeychainStatus>(-61));
    const platform::Env::Override environment{{"GEMINI_API_KEY_PAID", "AIza-env"}};
    EXPECT_EQ(KeychainHelper::apiKey("gemini_api_key_paid", "GEMINI_API_KEY_PAID"), "AIza-env");
    EXPECT_TRUE(keychain->items().empty());
    // Exactly one line: the "Saved" message must not follow a failed store.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Keychain] Set error for gemini_api_key_paid: -61"});
    expectNoSecretPrinted("AIza-env");
}

TEST_F(KeychainHelperTest, AnUnreadableKeychainFallsBackToTheEnvironment)
{
    KeychainHelper::set("stored", "groq_api_key");
    // Both the read and the attempt to store the environment value fail from here until failAll is
    // given an empty optional.
    keychain->failAll(KeychainStatus::interactionNotAllowed);
    const platform::Env::Override environment{{"GROQ_API_KEY", "from-env"}};
    EXPECT_EQ(KeychainHelper::apiKey("groq_api_key", "GROQ_API_KEY"), "from-env");
    keychain->failAll(std::nullopt);
    EXPECT_EQ(KeychainHelper::get("groq_api_key"), "stored") << "nothing was deleted";
}

} // namespace
} // namespace tarnwell
