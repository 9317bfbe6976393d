/*
 * Holds the rules that every keychain backend must pass, whatever it stores its items in. The
 * backends' own test files instantiate the suite; SetUp then makes a new keychain for each test.
 * The tests build their input with item() and query(), which share one service name, and compare
 * results through dataOf(), so the order of matches is checked along with their contents.
 */
#include "KeychainContract.hpp"

#include <vector>

#include "Platform/Security/KeychainMatchLimit.hpp"

namespace platform::testing {

// Makes the keychain for one test. A backend that throws BackendUnavailable skips the test, while
// one that returns null fails it. Either way the test body does not run, which is why the bodies
// use keychain without a null check.
void KeychainContract::SetUp()
{
    try {
        keychain = GetParam().make();
    } catch (const BackendUnavailable& unavailable) {
        // The skip macro returns from SetUp, so the assertion below is not reached with an empty
        // pointer.
        GTEST_SKIP() << GetParam().name << " cannot run here: " << unavailable.reason;
    }
    ASSERT_TRUE(keychain) << "backend " << GetParam().name << " made no keychain";
}

// GoogleTest appends this to each test's name, so names must be unique within an instantiation and
// free of spaces and punctuation.
std::string backendName(const ::testing::TestParamInfo<KeychainBackend>& info)
{
    return info.param.name;
}

namespace {

constexpr auto sharedGroup = "Q7MXR3PL8W.com.kestrane.shared";
constexpr auto otherGroup = "Q7MXR3PL8W.com.kestrane.other";

// An empty group stands for the default one, which reads back as Keychain::applicationAccessGroup.
KeychainItem item(std::string account, std::string data, std::string group = "", bool synchronizable = false,
                  KeychainAccessible accessible = KeychainAccessible::whenUnlocked)
{
    return KeychainItem{.attributes = {.service = "com.tarnwell.test",
                                       .account = std::move(account),
                                       .accessGroup = std::move(group),
                                       .accessible = accessible,
                                       .synchronizable = synchronizable},
                        .data = std::move(data)};
}

// Names no group and leaves the flag and match limit at their defaults, so it reaches every group
// but only local items, and returns one match. Tests that need more set synchronizable and
// matchLimit themselves. An empty account matches every account of the service.
KeychainQuery query(std::optional<std::string> account)
{
    return KeychainQuery{.service = "com.tarnwell.test", .account = std::move(account), .returnData = true};
}

std::vector<std::string> dataOf(const KeychainResult& result)
{
    std::vector<std::string> data;
    for (const auto& match : result.matches) {
        // A match without data shows up as a placeholder, so it cannot be mistaken for a missing
        // match or for empty data.
        data.push_back(match.data.value_or("<no data>"));
    }
    return data;
}

TEST_P(KeychainContract, AddedItemReadsBackWithItsAttributesInTheDefaultGroup)
{
    ASSERT_EQ(keychain->add(item("a", "secret-1")), KeychainStatus::success);
    auto q = query("a");
    // Data and attributes are asked for separately; without this, attributes() would hold no
    // value.
    q.returnAttributes = true;
    const auto result = keychain->copyMatching(q);
    ASSERT_EQ(result.status, KeychainStatus::success);
    EXPECT_EQ(result.data(), "secret-1");
    ASSERT_TRUE(result.attributes());
    EXPECT_EQ(result.attributes()->accessGroup, Keychain::applicationAccessGroup);
    EXPECT_EQ(result.attributes()->accessible, KeychainAccessible::whenUnlocked);
    EXPECT_FALSE(result.attributes()->synchronizable);
}

TEST_P(KeychainContract, DataIsReturnedOnlyWhenAskedFor)
{
    ASSERT_EQ(keychain->add(item("a", "secret")), KeychainStatus::success);
    const auto result = keychain->copyMatching(KeychainQuery{.service = "com.tarnwell.test", .account = "a"});
    ASSERT_EQ(result.status, KeychainStatus::success);
    // The match is still counted when neither data nor attributes were asked for, so a caller can
    // test for existence without reading the secret.
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.data(), std::nullopt);
    EXPECT_EQ(result.attributes(), std::nullopt);
}

TEST_P(KeychainContract, AnyBytesRoundTrip)
{
    // The explicit length of 12 keeps the leading zero byte, at which a C string would end. The
    // bytes 0xff and 0xfe, and 0xc3 before a bracket, are not valid UTF-8, so a backend cannot
    // store them as plain text.
    const std::string bytes{"\0\xff\xfe key \xc3(\n ", 12};
    ASSERT_EQ(keychain->add(item("binary", bytes)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("empty", "")), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(query("binary")).data(), bytes);
    // Empty data is a value of its own and must not come back as nullopt.
    EXPECT_EQ(keychain->copyMatching(query("empty")).data(), "");
}

TEST_P(KeychainContract, OneItemPerServiceAccountGroupAndSynchronisedFlag)
{
    ASSERT_EQ(keychain->add(item("a", "first")), KeychainStatus::success);
    EXPECT_EQ(keychain->add(item("a", "second")), KeychainStatus::duplicateItem);
    // Naming the default group explicitly is the same item.
    EXPECT_EQ(keychain->add(item("a", "third", std::string(Keychain::applicationAccessGroup))),
              KeychainStatus::duplicateItem);
    // Changing the group alone makes a different item, and so does changing the synchronised flag
    // alone in the next line.
    EXPECT_EQ(keychain->add(item("a", "other group", sharedGroup)), KeychainStatus::success);
    EXPECT_EQ(keychain->add(item("a", "synchronised", "", true)), KeychainStatus::success);
    // The accessibility is not part of an item's identity.
    EXPECT_EQ(keychain->add(item("a", "x", "", false, KeychainAccessible::afterFirstUnlock)),
              KeychainStatus::duplicateItem);

    auto all = query("a");
    all.synchronizable = KeychainSynchronizable::any;
    all.matchLimit = KeychainMatchLimit::all;
    // Matches come in the order they were added. "first" also shows that the refused duplicates
    // did not overwrite the stored data.
    EXPECT_EQ(dataOf(keychain->copyMatching(all)), (std::vector<std::string>{"first", "other group", "synchronised"}));
}

TEST_P(KeychainContract, QueriesMatchByGroupSynchronisationAndAccessibility)
{
    // The two "k" items differ in group, flag and accessibility, so each of those filters can be
    // seen to pick one and leave the other.
    ASSERT_EQ(keychain->add(item("k", "local", otherGroup, false, KeychainAccessible::afterFirstUnlockThisDeviceOnly)),
              KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("k", "synced", sharedGroup, true, KeychainAccessible::whenUnlocked)),
              KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("other", "other account", sharedGroup, true)), KeychainStatus::success);

    struct Case {
        const char* reason;
        std::optional<std::string> account;
        std::optional<std::string> group;
        KeychainSynchronizable synchronizable;
        std::optional<KeychainAccessible> accessible;
        std::vector<std::string> expected;
    };
    using S = KeychainSynchronizable;
    // Filters combine with "and". For sharedGroup with S::no, "synced" fits the group but not the
    // flag, and "local" fits the flag but not the group, so nothing matches.
    const std::vector<Case> cases{
        {"no group and any flag reach both items", "k", std::nullopt, S::any, std::nullopt, {"local", "synced"}},
        {"a query silent on the flag sees local items only", "k", std::nullopt, S::no, std::nullopt, {"local"}},
        {"synchronised only", "k", std::nullopt, S::yes, std::nullopt, {"synced"}},
        {"the group narrows", "k", sharedGroup, S::any, std::nullopt, {"synced"}},
        {"group and flag must both fit", "k", sharedGroup, S::no, std::nullopt, {}},
        {"a group nobody uses", "k", "elsewhere", S::any, std::nullopt, {}},
        {"accessibility takes part", "k", std::nullopt, S::any, KeychainAccessible::whenUnlocked, {"synced"}},
        {"accessibility nobody has", "k", std::nullopt, S::any, KeychainAccessible::afterFirstUnlock, {}},
        {"no account: every account of the service",
         std::nullopt,
         sharedGroup,
         S::yes,
         std::nullopt,
         {"synced", "other account"}},
        {"an unknown account", "nobody", std::nullopt, S::any, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        KeychainQuery q{.service = "com.tarnwell.test",
                        .account = c.account,
                        .accessGroup = c.group,
                        .accessible = c.accessible,
                        .synchronizable = c.synchronizable,
                        .returnData = true,
                        .matchLimit = KeychainMatchLimit::all};
        const auto result = keychain->copyMatching(q);
        EXPECT_EQ(dataOf(result), c.expected) << c.reason;
        // A search that finds nothing answers itemNotFound, not success with an empty list.
        EXPECT_EQ(result.status, c.expected.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success)
            << c.reason;
    }
    // The same account under another service must not match, even with the flag left open.
    auto otherService = query("k");
    otherService.service = "com.tarnwell.elsewhere";
    otherService.synchronizable = S::any;
    EXPECT_EQ(keychain->copyMatching(otherService).status, KeychainStatus::itemNotFound);
}

TEST_P(KeychainContract, MatchLimitOneGivesTheOldestMatch)
{
    ASSERT_EQ(keychain->add(item("k", "older", otherGroup)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("k", "newer", sharedGroup)), KeychainStatus::success);
    // Both items are local and the query names no group, so both match; the default limit then
    // gives only the one added first.
    const auto result = keychain->copyMatching(query("k"));
    EXPECT_EQ(dataOf(result), std::vector<std::string>{"older"});
}

TEST_P(KeychainContract, UpdateChangesEveryMatchAndNothingElse)
{
    ASSERT_EQ(keychain->add(item("k", "one", otherGroup)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("k", "two", sharedGroup)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("k", "synced", sharedGroup, true)), KeychainStatus::success);

    // The match limit does not apply to updates: query("k") would return one item, yet both local
    // ones change. The synchronised item stays as it is because the query is silent on the flag.
    EXPECT_EQ(keychain->update(query("k"), {.data = "new", .accessible = KeychainAccessible::afterFirstUnlock}),
              KeychainStatus::success);
    auto all = query("k");
    all.synchronizable = KeychainSynchronizable::any;
    all.returnAttributes = true;
    all.matchLimit = KeychainMatchLimit::all;
    const auto result = keychain->copyMatching(all);
    // An update keeps each item's place in the order, so index 0 is still the first item added and
    // index 2 the synchronised one.
    EXPECT_EQ(dataOf(result), (std::vector<std::string>{"new", "new", "synced"}));
    ASSERT_EQ(result.matches.size(), 3u);
    EXPECT_EQ(result.matches[0].attributes->accessible, KeychainAccessible::afterFirstUnlock);
    EXPECT_EQ(result.matches[2].attributes->accessible, KeychainAccessible::whenUnlocked);

    // An update never creates an item; with no match it only reports itemNotFound.
    EXPECT_EQ(keychain->update(query("missing"), {.data = "x"}), KeychainStatus::itemNotFound);
}

TEST_P(KeychainContract, DeleteWithoutGroupRemovesTheItemFromEveryGroup)
{
    ASSERT_EQ(keychain->add(item("k", "one", otherGroup, true)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("k", "two", sharedGroup, false)), KeychainStatus::success);
    ASSERT_EQ(keychain->add(item("keep", "kept")), KeychainStatus::success);

    // The flag must be any here: "one" is synchronised and "two" is local, so the default would
    // leave "one" behind.
    auto doomed =
        KeychainQuery{.service = "com.tarnwell.test", .account = "k", .synchronizable = KeychainSynchronizable::any};
    EXPECT_EQ(keychain->deleteItems(doomed), KeychainStatus::success);
    // The second call finds nothing, which shows that the first removed both items and did not
    // stop at one match.
    EXPECT_EQ(keychain->deleteItems(doomed), KeychainStatus::itemNotFound);
    auto all = query("k");
    all.synchronizable = KeychainSynchronizable::any;
    EXPECT_EQ(keychain->copyMatching(all).status, KeychainStatus::itemNotFound);
    // An item of the same service under another account survives, so the account did narrow the
    // deletion.
    EXPECT_EQ(keychain->copyMatching(query("keep")).data(), "kept");
}

} // namespace
} // namespace platform::testing
