// Moving a file store left beside a data folder into the Secret Service, over an in-memory service
// for the failures the live keyring cannot be made to show (the live cases are in
// FileStoreStartTests).
#include "Platform/Security/FileStoreTransfer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/InMemoryKeychain.hpp"
#include "TestSupport/TestFiles.hpp"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

const KeychainItem identity{.attributes = {.service = "com.kestrane", .account = "uuid"}, .data = "0EAF4051"};
const KeychainItem ownKey{.attributes = {.service = "keys", .account = "groq"}, .data = "gsk-own"};

TEST(FileStoreTransferTest, AFileStoreIsKeptWhereTheServiceCannotTakeAllOfItWhole)
{
    const struct {
        const char* why;
        std::function<void(InMemoryKeychain&)> service;
    } cases[] = {
        {"the service refuses an add",
         [](InMemoryKeychain& service) { service.failNext(KeychainOperation::add, KeychainStatus::ioError); }},
        {"the service answers an add but keeps nothing: the copy reads back otherwise",
         [](InMemoryKeychain& service) { service.failNext(KeychainOperation::add, KeychainStatus::success); }},
        {"the service does not answer the lookups", [](InMemoryKeychain& service) {
             service.failAll(KeychainStatus::notAvailable);
         }},
        {"the service holds the key with other attributes", [](InMemoryKeychain& service) {
             auto other = ownKey;
             other.attributes.accessible = KeychainAccessible::afterFirstUnlock;
             ASSERT_EQ(service.add(other), KeychainStatus::success);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const TemporaryDirectory folder{"file-store"};
        const auto file = folder / "keychain.json";
        ASSERT_EQ(FileKeychain(file).add(identity), KeychainStatus::success);
        ASSERT_EQ(FileKeychain(file).add(ownKey), KeychainStatus::success);
        const auto bytes = testsupport::readFile(file);
        InMemoryKeychain service;
        row.service(service);

        EXPECT_EQ(transferFileStore(file, service, std::string(Keychain::applicationAccessGroup)),
                  FileStoreTransfer::kept);
        EXPECT_EQ(testsupport::readFile(file), bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
            << "nothing beside it";
    }
}

} // namespace
} // namespace platform::testing
