// Moving a file store left beside a data folder into the Secret Service, over an in-memory service
// for the failures the live keyring cannot be made to show (the live cases are in
// FileStoreStartTests).
#include "Platform/Security/FileStoreTransfer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TestSupport/TestFiles.hpp"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// The two items differ in service and account, so one can meet a conflict in the service while the
// other moves.
const KeychainItem identity{.attributes = {.service = "com.kestrane", .account = "uuid"}, .data = "0EAF4051"};
const KeychainItem ownKey{.attributes = {.service = "keys", .account = "groq"}, .data = "gsk-own"};

TEST(FileStoreTransferTest, AFileStoreIsKeptAsItIsWhereTheServiceFailsAnyOfIt)
{
    // Each row arms a fresh service just before the transfer. failNext answers a single call, so
    // in the first two rows only one add goes wrong, yet the file must still keep both items.
    const struct {
        const char* why;
        std::function<void(InMemoryKeychain&)> service;
    } cases[] = {
        {"the service refuses an add",
         [](InMemoryKeychain& service) { service.failNext(KeychainOperation::add, KeychainStatus::ioError); }},
        {"the service answers an add but keeps nothing: the copy reads back otherwise",
         [](InMemoryKeychain& service) { service.failNext(KeychainOperation::add, KeychainStatus::success); }},
        {"the service does not answer the lookups", [](InMemoryKeychain& service) {
             // failAll answers every operation, so the transfer cannot even learn what the service
             // already holds.
             service.failAll(KeychainStatus::notAvailable);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const TemporaryDirectory folder{"file-store"};
        const auto file = folder / "keychain.json";
        ASSERT_EQ(FileKeychain(file).add(identity), KeychainStatus::success);
        ASSERT_EQ(FileKeychain(file).add(ownKey), KeychainStatus::success);
        // Taken after both adds, so the later comparison covers the whole store, byte for byte.
        const auto bytes = testsupport::readFile(file);
        InMemoryKeychain service;
        row.service(service);

        EXPECT_EQ(transferFileStore(file, service, std::string(Keychain::applicationAccessGroup)),
                  FileStoreTransfer::kept);
        EXPECT_EQ(testsupport::readFile(file), bytes);
        // Counts the folder's entries. The one allowed is keychain.json itself; a renamed copy or
        // a leftover temporary file would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
            << "nothing beside it";
    }
}

TEST(FileStoreTransferTest, AnItemTheServiceHoldsOtherwiseIsAllTheFileKeeps)
{
    const TemporaryDirectory folder{"file-store"};
    const auto file = folder / "keychain.json";
    ASSERT_EQ(FileKeychain(file).add(identity), KeychainStatus::success);
    ASSERT_EQ(FileKeychain(file).add(ownKey), KeychainStatus::success);
    InMemoryKeychain service;
    // Service, account, group and synchronised flag are equal, so both are the same item to a
    // keychain. The data is equal too: a difference in accessibility alone is enough to make a
    // conflict.
    auto other = identity; // the same identity, kept otherwise: still not the file's to overwrite
    other.attributes.accessible = KeychainAccessible::afterFirstUnlock;
    ASSERT_EQ(service.add(other), KeychainStatus::success);

    EXPECT_EQ(transferFileStore(file, service, std::string(Keychain::applicationAccessGroup)),
              FileStoreTransfer::conflicting);

    // Names no service, account or group and takes either flag, so it lists the whole file. One
    // match therefore shows that ownKey has left it and only the conflicting identity remains.
    const auto kept = FileKeychain(file).copyMatching({.synchronizable = KeychainSynchronizable::any,
                                                       .returnData = true,
                                                       .returnAttributes = true,
                                                       .matchLimit = KeychainMatchLimit::all});
    ASSERT_EQ(kept.matches.size(), 1u);
    EXPECT_EQ(kept.attributes()->account, identity.attributes.account);
    EXPECT_EQ(kept.data(), identity.data);
    // A conflict on one item does not hold back the others: the groq key reached the service with
    // its data intact.
    EXPECT_EQ(service.copyMatching({.service = "keys", .account = "groq", .returnData = true}).data(), ownKey.data);
    EXPECT_EQ(service.copyMatching({.service = "com.kestrane", .account = "uuid"}).matches.size(), 1u)
        << "the service's own item is left alone";
}

TEST(FileStoreTransferTest, TheFileStoresLeftBesideAFileAreItAndTheCopiesAMoveKeptAsideOldestFirst)
{
    const TemporaryDirectory folder{"file-store"};
    const auto file = folder / "keychain.json";
    // The copies are created out of order, with -10 first. Names that come close must be passed
    // over: a trailing dash without a number, a suffix that is not a number (-x2), a further
    // .corrupt ending, or another file's stem.
    for (const char* name : {"keychain.json", "keychain.json.moved-to-secret-service-10",
                             "keychain.json.moved-to-secret-service", "keychain.json.moved-to-secret-service-2",
                             // not copies of a move:
                             "keychain.json.corrupt", "keychain.json.moved-to-secret-service.corrupt",
                             "keychain.json.moved-to-secret-service-", "keychain.json.moved-to-secret-service-x2",
                             "other.json.moved-to-secret-service", "keychain-store"}) {
        testsupport::writeFile(folder / name, "{}");
    }

    // Expects the file itself, then the unnumbered copy, then the numbered ones by value. Sorting
    // the names as text would put -10 before -2, since the character 1 comes before 2.
    EXPECT_EQ(leftFileStores(file),
              (std::vector<fs::path>{file, folder / "keychain.json.moved-to-secret-service",
                                     folder / "keychain.json.moved-to-secret-service-2",
                                     folder / "keychain.json.moved-to-secret-service-10"}));
    fs::remove(file);
    // The path serves as the name to look beside and need not exist. With it gone, the unnumbered
    // copy moves up to first place.
    EXPECT_EQ(leftFileStores(file).front(), folder / "keychain.json.moved-to-secret-service") << "no file, its copies";
}

} // namespace
} // namespace platform::testing
