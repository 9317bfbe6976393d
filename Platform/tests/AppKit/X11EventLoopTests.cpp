// The desktop first: its test framework comes before Xlib's macros.
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/Gate.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/Runtime/ManualClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

// A wait for a reply goes by the loop's clock, looked at again while no event comes: it goes on until
// that clock, moved by hand from another thread, passes the wait's deadline, an hour away.
TEST(X11EventLoopTests, AWaitEndsOnceItsClockIsMovedPastTheDeadline)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11Connection connection(desktop->display());
    platform::ManualClock clock;
    std::promise<void> lookedAgain;
    std::promise<bool> waited;
    platform::X11EventLoop loop(connection, clock, [](XEvent&) {}); // after what its thread uses
    const auto deadline = clock.now() + std::chrono::hours(1);
    loop.post([&] {
        int looks = 0;
        waited.set_value(loop.waitUntil(
            [&] {
                if (++looks == 2) {
                    lookedAgain.set_value();
                }
                return false;
            },
            deadline));
    });
    auto result = waited.get_future();

    EXPECT_EQ(lookedAgain.get_future().wait_for(desktop_test::helperLimit), std::future_status::ready)
        << "the wait did not look again while nothing came";
    EXPECT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the wait ended before its clock reached the deadline";
    clock.advance(std::chrono::hours(1));

    ASSERT_EQ(result.wait_for(desktop_test::helperLimit), std::future_status::ready)
        << "the wait went on past its clock's deadline";
    EXPECT_FALSE(result.get()) << "timed out";
}
