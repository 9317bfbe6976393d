/*
 * Runs the shared contract over the in-memory keychain, then checks the controls that let other
 * tests stage failures. failNext queues an answer for one call of an operation, while failAll
 * answers until it is cleared with nullopt. The last test covers replacing the process's shared
 * keychain for the length of a scope.
 */
#include "Platform/Security/InMemoryKeychain.hpp"

#include <gtest/gtest.h>

#include "KeychainContract.hpp"

namespace platform::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(InMemory, KeychainContract,
                         ::testing::Values(KeychainBackend{"InMemory",
                                                           [] { return std::make_shared<InMemoryKeychain>(); }}),
                         backendName);

const KeychainItem someItem{.attributes = {.service = "s", .account = "a"}, .data = "d"};
const KeychainQuery someQuery{.service = "s", .account = "a", .returnData = true};

TEST(InMemoryKeychain, InjectedStatusesAnswerInOrderAndChangeNothing)
{
    InMemoryKeychain keychain;
    keychain.failNext(KeychainOperation::add, KeychainStatus::interactionNotAllowed);
    // The cast makes a status with no named enumerator; code() must give the same number back.
    keychain.failNext(KeychainOperation::add, static_cast<KeychainStatus>(-34018));
    EXPECT_EQ(keychain.add(someItem), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(code(keychain.add(someItem)), -34018) << "an unnamed status passes through";
    EXPECT_TRUE(keychain.items().empty());
    // The queue is used up and the two refused adds stored nothing, so this is a first add and not
    // a duplicate.
    EXPECT_EQ(keychain.add(someItem), KeychainStatus::success);

    keychain.failNext(KeychainOperation::copyMatching, KeychainStatus::notAvailable);
    const auto failed = keychain.copyMatching(someQuery);
    EXPECT_EQ(failed.status, KeychainStatus::notAvailable);
    EXPECT_EQ(failed.data(), std::nullopt);
    EXPECT_EQ(keychain.copyMatching(someQuery).data(), "d");

    keychain.failNext(KeychainOperation::deleteItems, KeychainStatus::ioError);
    EXPECT_EQ(keychain.deleteItems(someQuery), KeychainStatus::ioError);
    EXPECT_EQ(keychain.items().size(), 1u);
    // Calls answered by an injected status are recorded too: two of the three adds never reached
    // the store.
    EXPECT_EQ(keychain.calls(),
              (std::vector<KeychainOperation>{KeychainOperation::add, KeychainOperation::add, KeychainOperation::add,
                                              KeychainOperation::copyMatching, KeychainOperation::copyMatching,
                                              KeychainOperation::deleteItems}));
}

TEST(InMemoryKeychain, FailAllStandsForALockedKeyringUntilCleared)
{
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(someItem), KeychainStatus::success);
    keychain.failAll(KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(someQuery).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.update(someQuery, {.data = "x"}), KeychainStatus::interactionNotAllowed);
    keychain.failAll(std::nullopt);
    // Still "d" and not "x", so the update refused in between changed nothing.
    EXPECT_EQ(keychain.copyMatching(someQuery).data(), "d");
}

TEST(Keychain, OverridesNestAndRestoreTheSharedKeychain)
{
    const auto outer = std::make_shared<InMemoryKeychain>();
    const auto inner = std::make_shared<InMemoryKeychain>();
    {
        const Keychain::Override first(outer);
        EXPECT_EQ(Keychain::shared(), outer);
        {
            // Overrides must end in the reverse order of their start, which nested scopes ensure:
            // leaving this block brings back outer.
            const Keychain::Override second(inner);
            EXPECT_EQ(Keychain::shared(), inner);
        }
        EXPECT_EQ(Keychain::shared(), outer);
    }
}

} // namespace
} // namespace platform::testing
