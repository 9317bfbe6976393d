/*
 * Exercises the notification centre over real D-Bus traffic, on a bus that belongs to one test.
 * The fixture starts the bus, a test service takes the notification name on it, and the centre
 * connects to the same address; what it sends is then read back from the service. The service has
 * to exist before the centre is used, as its absence is a case of its own: authorization is denied
 * and adding throws.
 */
#include "Platform/Notifications/FreedesktopNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Notifications/NotificationError.hpp"
#include "Platform/tests/Notifications/NotificationTestService.hpp"

namespace platform {
namespace {

using testing::NotificationTestService;

// A private session bus for one test, started by GLib's test bus helper and stopped by it.
class PrivateBus {
public:
    // The bus has an address only once it is up, so it is started here and `address()` can be
    // called at any time afterwards.
    PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
    ~PrivateBus()
    {
        // The daemon is stopped while the object is still held; the reference goes last.
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    // A copy would stop the same daemon and release the same reference twice.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const { return g_test_dbus_get_bus_address(bus_); }

private:
    GTestDBus* bus_;
};

class FreedesktopNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Looked up first because GLib's helper aborts the whole process when it cannot start the
        // daemon, while a skip affects only this test. A skip in `SetUp` also keeps the test body
        // from running, so no test meets a null `bus`.
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        if (daemon == nullptr) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        }
        g_free(daemon);
        bus = std::make_unique<PrivateBus>();
    }

    // Destroyed with the fixture, after the test's local variables: the service and the centre are
    // gone before their bus stops.
    std::unique_ptr<PrivateBus> bus;
};

TEST_F(FreedesktopNotificationCenterTest, DeliversTitleBodyIdentifierAndUserInfoToTheService)
{
    NotificationTestService service(bus->address());
    FreedesktopNotificationCenter center("Tarnwell", bus->address());
    EXPECT_EQ(center.authorizationStatus(), NotificationAuthorization::authorized);

    center.add(NotificationRequest{.identifier = "weekly-2026-11-30",
                                   .title = "📊 Weekly Report",
                                   .body = "3 suggestions to review",
                                   .userInfo = {{"weekStart", "2026-11-30"}}});
    // Read straight after `add`, without waiting: `add` may return only once the service has
    // answered, and the service records a request before it answers.
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].applicationName, "Tarnwell");
    EXPECT_EQ(received[0].summary, "📊 Weekly Report");
    EXPECT_EQ(received[0].body, "3 suggestions to review");
    EXPECT_TRUE(received[0].suppressSound);
    // The whole map is compared, so an unexpected extra text hint fails as well. Each user info
    // key arrives with the same prefix as the identifier.
    EXPECT_EQ(received[0].textHints, (std::map<std::string, std::string>{{"x-tarnwell-identifier", "weekly-2026-11-30"},
                                                                         {"x-tarnwell-weekStart", "2026-11-30"}}));
}

TEST_F(FreedesktopNotificationCenterTest, ARefusalOfTheServiceIsAnError)
{
    NotificationTestService service(bus->address());
    // The service stays reachable and owns its name, so the error has to come from its reply and
    // not from a missing receiver.
    service.refuseNotify();
    FreedesktopNotificationCenter center("Tarnwell", bus->address());
    EXPECT_THROW(center.add(NotificationRequest{.identifier = "x", .title = "t", .body = "b"}), NotificationError);
}

TEST_F(FreedesktopNotificationCenterTest, WithoutAServiceOrABusNotificationsAreDenied)
{
    // A path in a fresh temporary folder ensures that no socket exists at the second address.
    const TemporaryDirectory folder("no-bus");
    const struct {
        std::string address;
        const char* reason;
    } cases[] = {
        {bus->address(), "a bus on which nothing owns the notification name"},
        {"unix:path=" + (folder.path() / "absent").string(), "no bus listens at the address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Construction itself must not throw, even without a bus; the problem shows in the status
        // and in `add`.
        FreedesktopNotificationCenter center("Tarnwell", c.address);
        EXPECT_EQ(center.authorizationStatus(), NotificationAuthorization::denied);
        EXPECT_THROW(center.add(NotificationRequest{.identifier = "x", .title = "t", .body = "b"}), NotificationError);
    }
}

} // namespace
} // namespace platform
