/*
 * Pins the JSON form of request and answer bodies: encoded() turns a body into text and decoded()
 * goes through WireJson::parseObject, so a renamed key or a loosened type fails here.
 */
#include "TarnwellCore/Sync/APIClientBodies.hpp"

#include <gtest/gtest.h>

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell::APIClientBodies {
namespace {

template <typename T>
std::string encoded(const T& value)
{
    // ordered_json keeps keys in insertion order, so the expected strings fix the order as well as
    // the names.
    const nlohmann::ordered_json document = value;
    return document.dump();
}

template <typename T>
T decoded(std::string_view text)
{
    return WireJson::parseObject(text).get<T>();
}

TEST(APIClientBodiesJson, RequestBodiesUseTheirDeclaredKeys)
{
    EXPECT_EQ(encoded(SyncPreferenceBody{.syncEnabled = true}), R"({"syncEnabled":true})");
    EXPECT_EQ(encoded(SuggestionPatchBody{.status = "accepted", .expected_config_version = 3}),
              R"({"status":"accepted","expected_config_version":3})");
    // Without a version the key is left out, not written as null.
    EXPECT_EQ(encoded(SuggestionPatchBody{.status = "rejected"}), R"({"status":"rejected"})");
    EXPECT_EQ(encoded(DeviceTokenBody{.token = "abc", .platform = "macos"}), R"({"token":"abc","platform":"macos"})");
}

TEST(APIClientBodiesJson, AnswersDecodeStrictly)
{
    const auto preference = decoded<SyncPreferenceResponse>(R"({"syncEnabled":false,"updatedAt":1735689600000})");
    EXPECT_FALSE(preference.syncEnabled);
    EXPECT_EQ(preference.updatedAt, 1735689600000);
    // A missing updatedAt and a misspelt syncEnabled both throw; neither falls back to a default.
    EXPECT_THROW(decoded<SyncPreferenceResponse>(R"({"syncEnabled":false})"), nlohmann::json::exception);
    EXPECT_THROW(decoded<SyncPreferenceResponse>(R"({"sync_enabled":true,"updatedAt":1})"), nlohmann::json::exception);

    EXPECT_EQ(decoded<DeleteHistoryResponse>(R"({"deleted":12})").deleted, 12);

    const auto account = decoded<DeleteAccountResponse>(R"({"deleted":{"records":40,"usage_events":2}})");
    EXPECT_EQ(account.deleted, (std::map<std::string, std::int64_t>{{"records", 40}, {"usage_events", 2}}));
    // A count given as the string "40" is refused, and so is an array in place of the map.
    EXPECT_THROW(decoded<DeleteAccountResponse>(R"({"deleted":{"records":"40"}})"), nlohmann::json::exception);
    EXPECT_THROW(decoded<DeleteAccountResponse>(R"({"deleted":[1,2]})"), nlohmann::json::exception);
}

} // namespace
} // namespace tarnwell::APIClientBodies
