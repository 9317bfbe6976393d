// A data folder whose secrets live in the owner-only file, started on a desktop where a Secret
// Service answers: the device identity and the user's own keys must read as they were, whatever the
// store-choice file beside them says or fails to say. A new identity would cut the account off.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The device identity and both own keys, made in the file store at `file` as an earlier version
// made them there.
Secrets seedFileStore(const std::filesystem::path& file)
{
    const platform::Keychain::Override seeded(std::make_shared<platform::FileKeychain>(file));
    BYOKKeychainService::setKey("gsk-own-groq-key", BYOKProvider::groq);
    BYOKKeychainService::setKey("own-gemini-key", BYOKProvider::gemini);
    return readSecrets();
}

// What a start over the data folder of `file` reads.
Secrets start(const std::filesystem::path& file)
{
    const platform::Keychain::Override started(platform::openSystemKeychain({.fallbackFile = file}));
    return readSecrets();
}

// The test session's keyring, opened as the application opens it; the test is skipped where this
// machine runs none.
class FileStoreStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (session.unavailable()) {
            GTEST_SKIP() << "no Secret Service for this test: " << *session.unavailable();
        }
        opened = platform::SecretServiceKeychain::open(
            {.clock = platform::SystemClock::shared(), .callTimeout = std::chrono::seconds(5)});
        ASSERT_TRUE(opened.keychain) << opened.failure;
    }

    platform::testing::SecretServiceSession& session = platform::testing::SecretServiceSession::shared();
    platform::SecretServiceKeychain::Opened opened;
};

TEST_F(FileStoreStartTest, SecretsInTheFileStoreReadTheSameWhateverTheChoiceFileSays)
{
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
        const Secrets before = seedFileStore(file);
        ASSERT_TRUE(before.identity.stored);
        ASSERT_TRUE(before.groq && before.gemini);
        if (c.choiceFile) {
            testsupport::writeFile(choice.file(), *c.choiceFile);
        }
        const platform::LogCapture log;

        EXPECT_EQ(start(file), before);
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

// What the Secret Service holds of the application's items when the start comes.
enum class Keyring {
    empty,         // none of them (for a copy kept aside: the user's keyring was made anew since)
    sameItems,     // the file's items, copied by a move that was cut short or that kept the file aside
    otherIdentity, // the version that chose the service over the file made a new identity there
    locked,        // the items cannot be looked up now
};

// Where an earlier version left the file store of a data folder it switched to the Secret Service.
enum class LeftAs {
    fileStore, // as it was: its secrets were never moved
    movedCopy, // kept whole aside as "keychain.json.moved-to-secret-service" once they were moved
};

// The names in `folder`.
std::set<std::string> namesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Every item of the file store at `file`, with data and attributes.
std::vector<platform::KeychainMatch> itemsOf(const std::filesystem::path& file)
{
    return platform::FileKeychain(file)
        .copyMatching({.synchronizable = platform::KeychainSynchronizable::any,
                       .returnData = true,
                       .returnAttributes = true,
                       .matchLimit = platform::KeychainMatchLimit::all})
        .matches;
}

// What a start over a data folder whose moved file store an earlier version kept aside reads: the
// service as it was, the copy never copied back.
void expectCopyLeftTheServiceAsItWas(Keyring keyring, const Secrets& copied, const Secrets& theService,
                                     const Secrets& after)
{
    switch (keyring) {
    case Keyring::sameItems:
        EXPECT_EQ(after, copied);
        break;
    case Keyring::otherIdentity:
        EXPECT_EQ(after, (Secrets{theService.identity, std::nullopt, std::nullopt}));
        break;
    case Keyring::empty:
        EXPECT_FALSE(after.groq || after.gemini) << "no deleted key comes back";
        EXPECT_NE(after.identity.uuid, copied.identity.uuid) << "no deleted identity comes back";
        break;
    case Keyring::locked:
        break;
    }
}

// A data folder that an earlier version switched to the Secret Service while its secrets stayed in
// the file store, or kept in a copy aside: the file's items move into the service where that
// overwrites nothing, and once the service holds them the same they are off the disk; an item the
// service holds otherwise stays in the file, alone. A copy kept aside is removed.
TEST_F(FileStoreStartTest, SecretsLeftOnDiskBesideTheSecretServiceMoveIntoItAndLeaveOnlyWhatItHoldsOtherwise)
{
    auto& keyring = *opened.keychain;

    const struct {
        Keyring keyring;
        LeftAs leftAs;
        const char* reason;
    } cases[] = {
        {Keyring::empty, LeftAs::fileStore, "the service holds none of them: all are copied, read back, the file removed"},
        {Keyring::sameItems, LeftAs::fileStore, "the copies are there already: the file is removed"},
        {Keyring::otherIdentity, LeftAs::fileStore,
         "the keys move; the service's identity is never overwritten, the file's stays in the file, alone"},
        {Keyring::locked, LeftAs::fileStore, "nothing can be compared: nothing changes until a start that can"},
        {Keyring::sameItems, LeftAs::movedCopy, "the service holds what the copy holds: the copy is removed"},
        {Keyring::empty, LeftAs::movedCopy, "keys deleted from the service since the copy was made do not come back"},
        {Keyring::otherIdentity, LeftAs::movedCopy, "an identity replaced in the service since does not come back"},
        {Keyring::locked, LeftAs::movedCopy, "the copy needs no lookup to go, even while the keyring is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        emptyKeyring(keyring);
        const platform::TemporaryDirectory root{"file-store-left"};
        const auto file = root / "Tarnwell" / "keychain.json";
        const Secrets before = seedFileStore(file);
        ASSERT_TRUE(before.identity.stored);
        auto left = file;
        if (c.leftAs == LeftAs::movedCopy) {
            left += ".moved-to-secret-service";
            std::filesystem::rename(file, left);
        }
        const std::string leftBytes = testsupport::readFile(left);
        const KeychainStoreChoice choice(file.parent_path());
        ASSERT_TRUE(choice.remember(KeychainStoreChoice::Store::secretService));
        Secrets theService;
        if (c.keyring == Keyring::sameItems) {
            for (const auto& match : itemsOf(left)) {
                ASSERT_EQ(keyring.add({.attributes = *match.attributes, .data = *match.data}), KeychainStatus::success);
            }
        } else if (c.keyring == Keyring::otherIdentity) {
            const platform::Keychain::Override inTheService(opened.keychain);
            theService = readSecrets();
            ASSERT_TRUE(theService.identity.stored);
        } else if (c.keyring == Keyring::locked) {
            ASSERT_TRUE(session.lockDefaultCollection());
        }
        const platform::LogCapture log;

        const Secrets after = start(file);
        if (c.keyring == Keyring::locked) {
            ASSERT_TRUE(session.unlockDefaultCollection());
        }

        EXPECT_TRUE(log.contains(left.string()));
        EXPECT_EQ(choice.remembered(), KeychainStoreChoice::Store::secretService);
        const std::set<std::string> onlyTheChoice{std::string(KeychainStoreChoice::fileName)};
        if (c.leftAs == LeftAs::movedCopy) {
            EXPECT_EQ(namesIn(file.parent_path()), onlyTheChoice) << "the copy, made once the service held it all, goes";
            expectCopyLeftTheServiceAsItWas(c.keyring, before, theService, after);
            continue;
        }
        switch (c.keyring) {
        case Keyring::empty:
        case Keyring::sameItems:
            EXPECT_EQ(after, before);
            EXPECT_EQ(namesIn(file.parent_path()), onlyTheChoice) << "no secret stays on disk";
            break;
        case Keyring::otherIdentity: {
            EXPECT_EQ(after, (Secrets{theService.identity, before.groq, before.gemini}))
                << "the keys move in beside the service's identity";
            const auto kept = itemsOf(left);
            ASSERT_EQ(kept.size(), 1u) << "the file holds the conflicting identity only";
            EXPECT_EQ(kept[0].attributes->account, KeychainManager::commercialUUIDKey);
            EXPECT_EQ(kept[0].data, before.identity.uuid) << "the other identity is not lost";
            EXPECT_EQ(namesIn(file.parent_path()),
                      (std::set<std::string>{std::string(KeychainStoreChoice::fileName), left.filename().string()}));
            EXPECT_EQ(start(file), after) << "the next start changes nothing";
            EXPECT_EQ(itemsOf(left).size(), 1u);
            break;
        }
        case Keyring::locked:
            EXPECT_EQ(testsupport::readFile(left), leftBytes) << "the file is kept as it is";
            EXPECT_EQ(namesIn(file.parent_path()),
                      (std::set<std::string>{std::string(KeychainStoreChoice::fileName), left.filename().string()}));
            EXPECT_EQ(start(file), before) << "the next start, with the keyring open, moves them";
            EXPECT_EQ(namesIn(file.parent_path()), onlyTheChoice);
            break;
        }
    }
    emptyKeyring(keyring);
}

} // namespace
} // namespace tarnwell
