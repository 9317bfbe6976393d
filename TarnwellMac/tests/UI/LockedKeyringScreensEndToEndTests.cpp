// The screens that talk to the service under the account's identity, through the application a
// person starts while the desktop's keyring is locked: a private X display, the test keyring's
// session bus, the service on a loopback server that records every request.
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/AwaitedEvents.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace std::chrono_literals;
using desktop_test::appLimit;
using desktop_test::AppWindow;
using platform::HttpTestServer;

constexpr std::string_view promptConfig = R"({"normalization_system":"Service clean-up prompt",
    "edit_system":"Service edit prompt","terms":[],"version":7,"updated_at":"2025-01-06T00:00:00Z"})";

// The bearer an identity-needing request carries: none while the keyring is locked, else the
// account's identity (a UUID).
bool withoutIdentity(const std::string& authorization)
{
    return authorization.find_first_not_of(' ', std::string_view("Bearer").size()) == std::string::npos;
}
bool underTheAccount(const std::string& authorization)
{
    return authorization.size() == std::string_view("Bearer ").size() + 36;
}

std::string authorization(const HttpTestServer::RecordedRequest& request)
{
    return request.headers.value("Authorization").value_or("");
}

struct UnlockAtEnd {
    platform::testing::SecretServiceSession& keyring;
    ~UnlockAtEnd() { keyring.unlockDefaultCollection(); }
};

// The bearer of each request to `path`, as it arrives, and the route that records them.
struct RecordedBearers {
    desktop_test::AwaitedEvents<std::string> bearers;

    void route(HttpTestServer& service, const std::string& path, HttpTestServer::Response response)
    {
        service.route("GET", path, [this, response](const HttpTestServer::RecordedRequest& request) {
            bearers.add(authorization(request));
            return response;
        });
    }
    std::size_t count(bool (*matches)(const std::string&))
    {
        return static_cast<std::size_t>(std::ranges::count_if(bearers.all(), matches));
    }
};

// Whether `text` comes in the application's log within appLimit.
bool logged(const desktop_test::RunningApplication& app, const std::string& text)
{
    return desktop_test::eventually([&] { return app.log().find(text) != std::string::npos; }, appLimit);
}

HttpTestServer::Response promptConfigResponse()
{
    return {.headers = {{"Content-Type", "application/json"}}, .body = std::string(promptConfig)};
}

// The desktop logs in with its keyring locked and the user unlocks it later, working in another
// window all along: the start-up's prompt download and weekly report wait for the identity rather
// than going out with an empty bearer, and the unlock alone brings both, under the account.
TEST(LockedKeyringScreensEndToEndTest, TheStartUpDownloadsWaitForTheUnlockAndThenGoUnderTheAccount)
{
    // A keyring and session bus of its own: the other window's toolkit registers on that bus too.
    platform::testing::SecretServiceSession keyring({});
    if (keyring.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *keyring.unavailable();
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    ASSERT_TRUE(keyring.lockDefaultCollection());
    RecordedBearers prompts;
    RecordedBearers weekly;
    const auto routes = [&](HttpTestServer& service) {
        prompts.route(service, "/config/prompts", promptConfigResponse());
        weekly.route(service, "/weekly-reports/latest", HttpTestServer::Response{.status = 204});
    };
    desktop_test::RunningApplication app(*desktop, std::nullopt, routes,
                                         {"DBUS_SESSION_BUS_ADDRESS=" + keyring.busAddress()});
    ASSERT_TRUE(logged(app, "[App] Device identity cannot be read (keyring locked or not answering)")) << app.log();
    ASSERT_TRUE(logged(app, "[WeeklyTimer] Started")) << app.log();
    // The user works in another window from here on; the application's own is never brought back.
    TARNWELL_START_TEXT_WINDOW(target, desktop, {});

    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_TRUE(prompts.bearers.waitUntil(underTheAccount, appLimit)) << "no prompt download\n" << app.log();
    EXPECT_TRUE(weekly.bearers.waitUntil(underTheAccount, appLimit)) << "no weekly report\n" << app.log();
    EXPECT_EQ(prompts.count(withoutIdentity), 0u) << "a prompt download went out with an empty bearer";
    EXPECT_EQ(weekly.count(withoutIdentity), 0u) << "a weekly report request went out with an empty bearer";
}

// The desktop logs in with its keyring locked and the user opens Vocabulary: the screen and its
// weekly card name the keyring, and neither the loading nor "Save to Cloud" nor "Generate report
// now" sends anything without the identity. Unlocked while the screen is open, the screen loads
// under the identity by itself.
TEST(LockedKeyringScreensEndToEndTest, VocabularyNamesALockedKeyringSendsNothingAndLoadsOnceUnlocked)
{
    auto& keyring = platform::testing::SecretServiceSession::shared();
    if (keyring.unavailable()) {
        GTEST_SKIP() << "no Secret Service for this test: " << *keyring.unavailable();
    }
    // The keyring's own session bus is the application's, and the accessibility bus's.
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    desktop_test::Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    ASSERT_TRUE(keyring.lockDefaultCollection());
    const UnlockAtEnd unlockAtEnd{keyring};
    RecordedBearers prompts;
    const auto routes = [&](HttpTestServer& service) {
        prompts.route(service, "/config/prompts", promptConfigResponse());
        service.route("GET", "/weekly-reports/latest", HttpTestServer::Response{.status = 204});
    };
    desktop_test::RunningApplication app(
        *desktop, std::nullopt, routes,
        {"DBUS_SESSION_BUS_ADDRESS=" + keyring.busAddress(), desktop_test::accessibleQt});
    const pid_t pid = app.process->pid();
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << app.log();
    // The start-up has shown the content and started its background work.
    ASSERT_TRUE(logged(app, "[WeeklyTimer] Started")) << app.log();

    const auto tab = desktop_test::askAboutWidget(*desktop, pid, "list item", false, 30s, "Vocabulary");
    if (tab.unavailable) {
        GTEST_SKIP() << "no accessibility bindings (scripts/setup installs gir1.2-atspi-2.0): " << *tab.unavailable;
    }
    ASSERT_TRUE(tab.centre) << "no Vocabulary in the sidebar";
    screen.clickAt(tab.centre->x, tab.centre->y);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "Vocabulary"); }, 30s));

    const std::string keyringText(tarnwell::IdentityUnavailableError::message);
    const std::string statusText = "Error: " + keyringText;
    const auto shows = [&](const char* role, const std::string& name) {
        return desktop_test::askAboutWidget(*desktop, pid, role, false, 60s, name).centre;
    };
    EXPECT_TRUE(shows("label", keyringText)) << "the weekly card does not name the keyring";
    EXPECT_TRUE(shows("label", statusText)) << "the loading does not name the keyring";
    for (const char* button : {"Save to Cloud", tarnwell::WeeklyReportSectionModel::generateTitle.data()}) {
        const auto found = shows("push button", button);
        ASSERT_TRUE(found) << button;
        screen.clickAt(found->x, found->y);
    }
    EXPECT_TRUE(shows("label", statusText)) << "Save to Cloud does not name the keyring";

    // The unlock ends the locked part: the start-up's download and the screen's, both under the
    // identity, come after everything the presses above did.
    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_TRUE(desktop_test::eventually([&] { return prompts.count(underTheAccount) >= 2; }, appLimit))
        << "the screen did not load once unlocked";
    EXPECT_TRUE(shows("label", std::string(tarnwell::WeeklyReportSectionModel::noReportText)))
        << "the weekly card did not load once unlocked";

    const auto sent = app.service.requests();
    const auto count = [&](const auto& matches) { return std::count_if(sent.begin(), sent.end(), matches); };
    EXPECT_EQ(count([](const auto& r) { return r.path == "/config/prompts" && withoutIdentity(authorization(r)); }), 0);
    EXPECT_EQ(
        count([](const auto& r) { return r.path.starts_with("/weekly-reports") && withoutIdentity(authorization(r)); }),
        0);
    EXPECT_EQ(count([](const auto& r) { return r.method == "PUT" || r.path == "/weekly-reports/generate"; }), 0)
        << "a press sent something without the identity";
}

} // namespace
