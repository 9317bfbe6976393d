// The screens that talk to the service under the account's identity, through the application a
// person starts while the desktop's keyring is locked: a private X display, the test keyring's
// session bus, the service on a loopback server that records every request.
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"
#include "TestSupport/Desktop/AccessibleWidget.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/AwaitedEvents.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using platform::HttpTestServer;

// An ASan build of the whole application takes a while to start and to answer on a busy machine.
constexpr auto appLimit = 90s;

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
    // The bearer of each prompt download, as it arrives.
    desktop_test::AwaitedEvents<std::string> promptDownloads;
    const auto routes = [&](HttpTestServer& service) {
        service.route("GET", "/config/prompts", [&](const HttpTestServer::RecordedRequest& request) {
            promptDownloads.add(authorization(request));
            return HttpTestServer::Response{.headers = {{"Content-Type", "application/json"}},
                                            .body = std::string(promptConfig)};
        });
        service.route("GET", "/weekly-reports/latest", HttpTestServer::Response{.status = 204});
    };
    desktop_test::RunningApplication app(
        *desktop, std::nullopt, routes,
        {"DBUS_SESSION_BUS_ADDRESS=" + keyring.busAddress(), desktop_test::accessibleQt});
    const pid_t pid = app.process->pid();
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << app.log();
    // The start-up's own prompt download is not the screen's: the screen opens after it.
    ASSERT_TRUE(promptDownloads.waitUntil(withoutIdentity, appLimit)) << app.log();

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

    // The unlock ends the locked part: the screen's next download, under the identity, comes after
    // everything the presses above did.
    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_TRUE(promptDownloads.waitUntil(underTheAccount, appLimit)) << "the screen did not load once unlocked";
    EXPECT_TRUE(shows("label", std::string(tarnwell::WeeklyReportSectionModel::noReportText)))
        << "the weekly card did not load once unlocked";

    const auto sent = app.service.requests();
    const auto count = [&](const auto& matches) { return std::count_if(sent.begin(), sent.end(), matches); };
    EXPECT_EQ(count([](const auto& r) { return r.path == "/config/prompts" && withoutIdentity(authorization(r)); }), 1)
        << "only the start-up's download went out without the identity";
    EXPECT_EQ(
        count([](const auto& r) { return r.path.starts_with("/weekly-reports") && withoutIdentity(authorization(r)); }),
        0);
    EXPECT_EQ(count([](const auto& r) { return r.method == "PUT" || r.path == "/weekly-reports/generate"; }), 0)
        << "a press sent something without the identity";
}

} // namespace
