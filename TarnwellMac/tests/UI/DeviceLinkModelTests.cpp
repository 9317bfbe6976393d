#include "DeviceLinkFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using Gate = platform::HttpTestServer::Gate;
using Response = DeviceLinkFixture::Response;

constexpr const char* ownerWithOneDevice =
    R"({"role":"owner","limit":3,"devices":[{"id":"d1","label":"iPhone","platform":"ios"}]})";
constexpr const char* soloStatus = R"({"role":"solo","devices":[]})";
constexpr const char* cannotReach = "Couldn't reach the server. Check your connection and try again.";

TEST(DeviceLinkModelTest, ATypedCodeIsSentNormalisedOrNotAtAll)
{
    struct Case {
        const char* why;
        const char* typed;
        std::optional<std::string> secret; // none: nothing may be sent
    };
    const Case cases[] = {
        {"lower case with a hyphen between the halves", "abcde-fghjk", "ABCDEFGHJK"},
        {"spaces between the halves", " ABCDE  FGHJK ", "ABCDEFGHJK"},
        {"O, I and L cannot be in a code and read as 0, 1 and 1", "oilOI-L2345", "0110112345"},
        {"U is not in the code alphabet", "ABCDU-FGHJK", std::nullopt},
        {"nine characters are too few", "ABCDE-FGHJ", std::nullopt},
        {"eleven characters are too many", "ABCDE-FGHJKM", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DeviceLinkFixture fixture;
        fixture.server.route("POST", DeviceLinkFixture::redeemPath, Response{.body = R"({"owner_label":"iPhone"})"});
        fixture.serveStatus(soloStatus);
        auto& model = *fixture.model;
        model.manualCodeField = c.typed;

        fixture.run(model.redeemManualCode());

        const auto requests = fixture.server.requests();
        if (c.secret) {
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.front().body,
                      R"({"secret":")" + *c.secret + R"(","device_label":"Mac","platform":"macos"})");
            EXPECT_EQ(model.redeemSuccessMessage.get(), "Linked to iPhone.");
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(model.redeemErrorMessage.get(), DeviceLinkModel::notALinkCodeMessage);
            EXPECT_EQ(model.manualCodeField.get(), c.typed) << "the field keeps what was typed";
        }
    }
}

TEST(DeviceLinkModelTest, ARedeemStaysBusyUntilTheFollowingRefreshHasShownTheNewStatus)
{
    DeviceLinkFixture fixture;
    platform::LogCapture log;
    // An empty reply still counts as a redemption, one that names no owner.
    fixture.server.route("POST", DeviceLinkFixture::redeemPath, Response{});
    auto statusGate = std::make_shared<Gate>();
    fixture.server.route("GET", DeviceLinkFixture::statusPath,
                         Response{.body = R"({"role":"device","owner":{"label":"Studio"}})", .holdUntil = statusGate});
    auto& model = *fixture.model;
    model.manualCodeField = "abcde-fghjk";

    const auto redeem = fixture.start(model.redeemManualCode());
    EXPECT_TRUE(model.isRedeeming.get());
    fixture.runUntil([&] { return model.redeemSuccessMessage.get().has_value(); });
    fixture.server.waitForRequests(2);

    EXPECT_EQ(model.redeemSuccessMessage.get(), "Linked to your other device.");
    EXPECT_EQ(model.manualCodeField.get(), "");
    EXPECT_TRUE(log.contains("[DeviceLinkModel] manual code redeemed"));
    EXPECT_TRUE(model.isRedeeming.get()) << "still busy while the new status is fetched";
    EXPECT_TRUE(model.isLoadingStatus.get());
    EXPECT_FALSE(model.status.get().has_value());

    statusGate->open();
    fixture.finish(redeem);
    EXPECT_FALSE(model.isRedeeming.get());
    EXPECT_FALSE(model.isLoadingStatus.get());
    ASSERT_TRUE(model.status.get().has_value());
    EXPECT_EQ(model.status.get()->role, DeviceLinkRole::device);
    EXPECT_EQ(model.status.get()->ownerLabel, "Studio");
}

TEST(DeviceLinkModelTest, ARefusedRedeemKeepsTheTypedCodeAndRefreshesNothing)
{
    DeviceLinkFixture fixture;
    fixture.server.route("POST", DeviceLinkFixture::redeemPath,
                         Response{.status = 410, .body = R"({"error":"code_expired"})"});
    auto& model = *fixture.model;
    model.manualCodeField = "ABCDE-FGHJK";

    fixture.run(model.redeemManualCode());

    EXPECT_EQ(model.redeemErrorMessage.get(),
              DeviceLinkError::message(DeviceLinkErrorCode::codeExpired, std::nullopt, {}));
    EXPECT_FALSE(model.redeemSuccessMessage.get().has_value());
    EXPECT_EQ(model.manualCodeField.get(), "ABCDE-FGHJK");
    EXPECT_FALSE(model.isRedeeming.get());
    EXPECT_EQ(fixture.requestsTo("GET", DeviceLinkFixture::statusPath), 0u);
}

TEST(DeviceLinkModelTest, EachOperationClearsOnlyTheTextsOfItsOwnKind)
{
    DeviceLinkFixture fixture;
    fixture.server.route("POST", DeviceLinkFixture::redeemPath, Response{.body = R"({"owner_label":"iPad"})"});
    fixture.serveStatus(soloStatus);
    auto& model = *fixture.model;
    model.manualCodeField = "ABCDE-FGHJK";
    fixture.run(model.redeemManualCode());
    ASSERT_EQ(model.redeemSuccessMessage.get(), "Linked to iPad.");

    // A text that is no code leaves the earlier success line in place beside its own error.
    model.manualCodeField = "nope";
    fixture.run(model.redeemManualCode());
    EXPECT_EQ(model.redeemErrorMessage.get(), DeviceLinkModel::notALinkCodeMessage);
    EXPECT_EQ(model.redeemSuccessMessage.get(), "Linked to iPad.");

    // An unlink failure and a refresh leave the redeem texts alone.
    model.actionErrorMessage = "earlier unlink failure";
    fixture.run(model.refresh());
    EXPECT_EQ(model.redeemErrorMessage.get(), DeviceLinkModel::notALinkCodeMessage);
    EXPECT_EQ(model.actionErrorMessage.get(), "earlier unlink failure");

    // A valid code clears both redeem texts before it is sent.
    auto held = std::make_shared<Gate>();
    fixture.server.route("POST", DeviceLinkFixture::redeemPath, Response{.body = "{}", .holdUntil = held});
    model.manualCodeField = "ABCDE-FGHJK";
    const auto redeem = fixture.start(model.redeemManualCode());
    EXPECT_FALSE(model.redeemErrorMessage.get().has_value());
    EXPECT_FALSE(model.redeemSuccessMessage.get().has_value());
    EXPECT_EQ(model.actionErrorMessage.get(), "earlier unlink failure");
    held->open();
    fixture.finish(redeem);
}

TEST(DeviceLinkModelTest, AFailedRefreshKeepsTheEarlierStatusAndTheNextOneClearsItsText)
{
    DeviceLinkFixture fixture;
    auto& model = *fixture.model;
    fixture.serveStatus(ownerWithOneDevice);
    fixture.run(model.refresh());
    const auto fetched = model.status.get();
    ASSERT_TRUE(fetched.has_value());

    fixture.server.route("GET", DeviceLinkFixture::statusPath, Response{.status = 200, .body = "not json"});
    fixture.run(model.refresh());
    EXPECT_EQ(model.status.get(), fetched);
    EXPECT_EQ(model.loadErrorMessage.get(), "The server sent something this app didn't understand. Please try again.");

    auto held = std::make_shared<Gate>();
    fixture.server.route("GET", DeviceLinkFixture::statusPath, Response{.body = soloStatus, .holdUntil = held});
    const auto refresh = fixture.start(model.refresh());
    EXPECT_FALSE(model.loadErrorMessage.get().has_value()) << "cleared as the refresh starts";
    EXPECT_TRUE(model.isLoadingStatus.get());
    held->open();
    fixture.finish(refresh);
    EXPECT_EQ(model.status.get()->role, DeviceLinkRole::solo);
}

TEST(DeviceLinkModelTest, FailuresBecomeTheUserTextOfTheirKind)
{
    struct Case {
        const char* why;
        Response reply;
        std::string expected;
    };
    const Case cases[] = {
        {"a refusal gives the service's reason", Response{.status = 403, .body = R"({"error":"unknown_link"})"},
         DeviceLinkError::message(DeviceLinkErrorCode::unknownLink, std::nullopt, {})},
        {"an unreadable success reply", Response{.body = "<html>"},
         "The server sent something this app didn't understand. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DeviceLinkFixture fixture;
        fixture.server.route("GET", DeviceLinkFixture::statusPath, c.reply);
        fixture.run(fixture.model->refresh());
        EXPECT_EQ(fixture.model->loadErrorMessage.get(), c.expected);
        EXPECT_FALSE(fixture.model->isLoadingStatus.get());
    }

    // Nothing listens on port 1 (a privileged port no test binds).
    DeviceLinkFixture fixture;
    DeviceLinkModel offline(
        fixture.service, [] { return DeviceLinkFixture::answer("ID"); }, "http://127.0.0.1:1");
    fixture.run(offline.unlinkSelf());
    EXPECT_EQ(offline.actionErrorMessage.get(), cannotReach);
    EXPECT_FALSE(offline.isUnlinkingSelf.get());

    DeviceLinkModel misconfigured(
        fixture.service, [] { return DeviceLinkFixture::answer("ID"); }, "not a url");
    fixture.run(misconfigured.unlinkDevice("d1"));
    EXPECT_EQ(misconfigured.actionErrorMessage.get(), "Something went wrong. Please try again.");
    EXPECT_FALSE(misconfigured.unlinkingDeviceID.get().has_value());

    EXPECT_EQ(DeviceLinkModel::errorText(std::runtime_error("anything else")), cannotReach);
}

TEST(DeviceLinkModelTest, AnUnlinkStaysBusyThroughItsRefreshAndAFailedRefreshDoesNotUndoIt)
{
    DeviceLinkFixture fixture;
    platform::LogCapture log;
    fixture.server.route("DELETE", "/v1/identity/link/devices/d 1", Response{.body = R"({"unlinked":1})"});
    auto statusGate = std::make_shared<Gate>();
    fixture.server.route("GET", DeviceLinkFixture::statusPath,
                         Response{.status = 503, .body = "{}", .holdUntil = statusGate});
    auto& model = *fixture.model;
    model.actionErrorMessage = "earlier failure";

    const auto unlink = fixture.start(model.unlinkDevice("d 1"));
    EXPECT_EQ(model.unlinkingDeviceID.get(), "d 1");
    EXPECT_FALSE(model.actionErrorMessage.get().has_value());
    fixture.runUntil([&] { return model.isLoadingStatus.get(); });
    EXPECT_EQ(model.unlinkingDeviceID.get(), "d 1") << "busy until the new status is in";
    EXPECT_TRUE(log.contains("[DeviceLinkModel] owner unlinked a device"));

    statusGate->open();
    fixture.finish(unlink);
    EXPECT_FALSE(model.unlinkingDeviceID.get().has_value());
    EXPECT_FALSE(model.actionErrorMessage.get().has_value()) << "the unlink itself succeeded";
    EXPECT_TRUE(model.loadErrorMessage.get().has_value());
    EXPECT_EQ(fixture.server.requests().front().target, "/v1/identity/link/devices/d%201");
}

TEST(DeviceLinkModelTest, OverlappingUnlinksShowTheLastStartedUntilTheFirstEnds)
{
    DeviceLinkFixture fixture;
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    fixture.server.route("DELETE", "/v1/identity/link/devices/d1", Response{.status = 500, .holdUntil = first});
    fixture.server.route("DELETE", "/v1/identity/link/devices/d2", Response{.status = 500, .holdUntil = second});
    auto& model = *fixture.model;

    const auto one = fixture.start(model.unlinkDevice("d1"));
    const auto two = fixture.start(model.unlinkDevice("d2"));
    EXPECT_EQ(model.unlinkingDeviceID.get(), "d2");

    first->open();
    fixture.finish(one);
    EXPECT_FALSE(model.unlinkingDeviceID.get().has_value()) << "cleared by whichever ends first";
    second->open();
    fixture.finish(two);
    EXPECT_FALSE(model.unlinkingDeviceID.get().has_value());
}

TEST(DeviceLinkModelTest, UnlinkingThisMacRefreshesAndLogs)
{
    DeviceLinkFixture fixture;
    platform::LogCapture log;
    fixture.server.route("DELETE", DeviceLinkFixture::statusPath, Response{.body = R"({"unlinked":1})"});
    auto statusGate = std::make_shared<Gate>();
    fixture.server.route("GET", DeviceLinkFixture::statusPath, Response{.body = soloStatus, .holdUntil = statusGate});
    auto& model = *fixture.model;

    const auto unlink = fixture.start(model.unlinkSelf());
    fixture.runUntil([&] { return model.isLoadingStatus.get(); });
    EXPECT_TRUE(model.isUnlinkingSelf.get());
    statusGate->open();
    fixture.finish(unlink);

    EXPECT_FALSE(model.isUnlinkingSelf.get());
    EXPECT_EQ(model.status.get()->role, DeviceLinkRole::solo);
    EXPECT_TRUE(log.contains("[DeviceLinkModel] self-unlinked"));
}

TEST(DeviceLinkModelTest, EveryCallReadsTheIdentityAfresh)
{
    DeviceLinkFixture fixture;
    fixture.serveStatus(soloStatus);
    fixture.run(fixture.model->refresh());
    fixture.identity = "NEW-IDENTITY";
    fixture.run(fixture.model->refresh());

    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer 0C0FFEE0-1111-4222-8333-444455556666");
    EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer NEW-IDENTITY");
}

TEST(DeviceLinkModelTest, AnUnchangedStatusNotifiesNobody)
{
    DeviceLinkFixture fixture;
    fixture.serveStatus(ownerWithOneDevice);
    int statusChanges = 0;
    int errorChanges = 0;
    auto statusWatch = fixture.model->status.subscribe([&](const auto&) { ++statusChanges; });
    auto errorWatch = fixture.model->loadErrorMessage.subscribe([&](const auto&) { ++errorChanges; });

    fixture.run(fixture.model->refresh());
    fixture.run(fixture.model->refresh());

    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(errorChanges, 0) << "clearing a text that is not there is no change";
}

} // namespace
} // namespace tarnwell::test
