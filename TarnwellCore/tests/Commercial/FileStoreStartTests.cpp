// A data folder whose secrets live in the owner-only file, started on a desktop where a Secret
// Service answers: the device identity and the user's own keys must read as they were, whatever the
// store-choice file beside them says or fails to say. A new identity would cut the account off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/KeychainStoreChoice.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TestSupport/SecretServiceSession.hpp"
#include "TestSupport/TestFiles.hpp"

namespace tarnwell {
namespace {

using platform::KeychainStatus;
using platform::KeychainStoreChoice;

struct Secrets {
    DeviceIdentity identity;
    std::optional<std::string> groq;
    std::optional<std::string> gemini;

    bool operator==(const Secrets&) const = default;
};

void PrintTo(const Secrets& secrets, std::ostream* out)
{
    *out << secrets.identity.uuid << (secrets.identity.stored ? " (stored)" : " (run only)")
         << ", groq key " << (secrets.groq ? "present" : "absent") << ", gemini key "
         << (secrets.gemini ? "present" : "absent");
}

// What the application reads at start through the process keychain.
Secrets readSecrets()
{
    return {.identity = KeychainManager::commercialIdentity(),
            .groq = BYOKKeychainService::getKey(BYOKProvider::groq),
            .gemini = BYOKKeychainService::getKey(BYOKProvider::gemini)};
}

// The keyring holds none of the application's items, so a start that reads it finds nothing.
void emptyKeyring(platform::Keychain& keyring)
{
    for (const auto service : {KeychainManager::service, BYOKKeychainService::service}) {
        const auto status = keyring.deleteItems(
            {.service = std::string(service), .synchronizable = platform::KeychainSynchronizable::any});
        ASSERT_TRUE(status == KeychainStatus::success || status == KeychainStatus::itemNotFound);
    }
}

TEST(FileStoreStartTest, SecretsInTheFileStoreReadTheSameWhateverTheChoiceFileSays)
{
    auto& session = platform::testing::SecretServiceSession::shared();
    if (session.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *session.unavailable();
    }
    auto opened =
        platform::SecretServiceKeychain::open({.clock = platform::SystemClock::shared(), .callTimeout = std::chrono::seconds(5)});
    ASSERT_TRUE(opened.keychain) << opened.failure;
    auto& keyring = *opened.keychain;

    const struct {
        const char* state;
        std::optional<std::string> choiceFile; // none: no file at all
        const char* reason;
    } cases[] = {
        {"missing", std::nullopt, "an earlier version remembered no choice"},
        {"empty", "", "a write cut short by a crash or a full disk"},
        {"damaged", std::string("fi\0\xff\x13", 5), "bytes that name nothing"},
        {"unknown value", "keyring\n", "a name no version writes"},
        {"byte-order mark", "\xEF\xBB\xBF" "file\n", "saved by an editor that marks its text as UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + ": " + c.reason);
        emptyKeyring(keyring);
        const platform::TemporaryDirectory root{"file-store-start"};
        const auto file = root / "Tarnwell" / "keychain.json";
        const KeychainStoreChoice choice(file.parent_path());
        Secrets before;
        {
            const platform::Keychain::Override seeded(std::make_shared<platform::FileKeychain>(file));
            BYOKKeychainService::setKey("gsk-own-groq-key", BYOKProvider::groq);
            BYOKKeychainService::setKey("own-gemini-key", BYOKProvider::gemini);
            before = readSecrets();
        }
        ASSERT_TRUE(before.identity.stored);
        ASSERT_TRUE(before.groq && before.gemini);
        if (c.choiceFile) {
            testsupport::writeFile(choice.file(), *c.choiceFile);
        }
        const platform::LogCapture log;

        Secrets after;
        {
            const platform::Keychain::Override started(platform::openSystemKeychain({.fallbackFile = file}));
            after = readSecrets();
        }

        EXPECT_EQ(after, before);
        EXPECT_EQ(keyring.copyMatching({.service = std::string(KeychainManager::service)}).status,
                  KeychainStatus::itemNotFound)
            << "no second identity is born in the keyring";
        EXPECT_EQ(choice.remembered(), KeychainStoreChoice::Store::file) << "the next start needs no guess";
        if (c.choiceFile) {
            auto aside = choice.file();
            aside += ".corrupt";
            EXPECT_TRUE(std::filesystem::exists(aside));
            EXPECT_EQ(testsupport::readFile(aside), *c.choiceFile) << "the unreadable choice is kept, byte for byte";
            EXPECT_TRUE(log.contains(aside.string()));
        }
    }
    emptyKeyring(keyring);
}

} // namespace
} // namespace tarnwell
