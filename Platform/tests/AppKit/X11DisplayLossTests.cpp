// The X server going away under the process's connections. Xlib's own handling would end this
// test program with exit(1).
// The desktop first: its test framework comes before Xlib's macros.
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/AppKit/X11ModifierMap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::X11Connection;
using platform::X11EventLoop;

// Several connections each served by a thread of its own, as the application's backends are, and
// one used only from the test's thread. When the server goes, the process goes on and the
// listener hears of the first loss once; each connection is lost from then on and every call on it
// returns at once; a loop still runs posted work, and a wait for a reply ends at once. Each then closes,
// from another thread than the one that met the loss.
TEST(X11DisplayLossTests, TheServerGoingAwayUnderSeveralConnectionsEndsNothingAndIsReportedOnce)
{
    TARNWELL_START_DESKTOP(desktop, {});
    std::atomic<int> reports{0};
    platform::X11DisplayLoss::setListener([&reports](bool first) {
        if (first) {
            ++reports;
        }
    });
    {
        std::vector<std::unique_ptr<X11Connection>> connections;
        std::vector<std::unique_ptr<X11EventLoop>> loops;
        for (int i = 0; i < 4; ++i) {
            connections.push_back(std::make_unique<X11Connection>(desktop->display()));
            loops.push_back(std::make_unique<X11EventLoop>(*connections.back(), [](XEvent&) {}));
        }
        X11Connection bare(desktop->display());

        desktop->endDisplay();
        const auto deadline = desktop_test::Clock::now() + 30s;
        while (!std::ranges::all_of(connections, [](const auto& c) { return c->lost(); }) &&
               desktop_test::Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(20ms);
        }
        ASSERT_TRUE(std::ranges::all_of(connections, [](const auto& c) { return c->lost(); }));
        XSync(bare.display(), False);
        EXPECT_TRUE(bare.lost());
        EXPECT_EQ(reports.load(), 1);

        X11EventLoop& loop = *loops.front();
        EXPECT_EQ(loop.call([] { return 7; }), 7) << "posted work still runs";
        const auto asked = desktop_test::Clock::now();
        EXPECT_FALSE(loop.call([&loop] { return loop.waitUntil([] { return false; }, std::chrono::steady_clock::now() + 60s); }));
        EXPECT_LT(desktop_test::Clock::now() - asked, 30s) << "no reply is waited for";
    }
    platform::X11DisplayLoss::setListener({});
}

// What the key monitor reads as it starts listening, over a connection the server has left: Xlib
// answers the modifier mapping with nothing, which reads as a keyboard without modifiers, and the
// monitor is added all the same.
TEST(X11DisplayLossTests, WhatTheKeyMonitorReadsComesBackEmptyOverALostConnection)
{
    TARNWELL_START_DESKTOP(desktop, {});
    X11Connection bare(desktop->display());
    platform::X11KeyEventMonitor monitor(desktop->display());
    desktop->endDisplay();

    const auto map = platform::X11ModifierMap::read(bare.display());
    EXPECT_TRUE(bare.lost()) << "the read met the loss";
    EXPECT_TRUE(map.keys.empty());
    EXPECT_EQ(map.alt | map.super | map.numLock, 0u);
    EXPECT_TRUE(map.keysOf(platform::ModifierFlags::shift | platform::ModifierFlags::super).empty());

    auto token = monitor.addGlobalMonitorForKeyDown([](const platform::KeyEvent&) {});
    token.remove();
}

// A connection that meets the loss only in its own close (the close's round trip, on the thread
// that ends the process) is still one of ours there: the close ends and the loss is reported.
TEST(X11DisplayLossTests, AConnectionThatMeetsTheLossAsItClosesClosesAndIsReported)
{
    TARNWELL_START_DESKTOP(desktop, {});
    std::atomic<int> reports{0};
    platform::X11DisplayLoss::setListener([&reports](bool) { ++reports; });
    {
        const X11Connection closing(desktop->display());
        desktop->endDisplay();
    }
    EXPECT_EQ(reports.load(), 1);
    platform::X11DisplayLoss::setListener({});
}

// A display a library opens for itself, as libatspi does to read the root window on the
// accessibility thread, is never watched: when the server goes under it, that loss is reported
// too, and the thread that met it waits there, where Xlib would end this program from that thread.
TEST(X11DisplayLossTests, ALibrarysOwnDisplayLostOnItsThreadIsReportedAndEndsNothing)
{
    TARNWELL_START_DESKTOP(desktop, {});
    // The process's handling, as the application's first connection installs it.
    const X11Connection ours(desktop->display());
    std::promise<void> reported;
    std::once_flag once;
    platform::X11DisplayLoss::setListener([&](bool) { std::call_once(once, [&] { reported.set_value(); }); });
    Display* library = XOpenDisplay(desktop->display().c_str());
    ASSERT_NE(library, nullptr);

    desktop->endDisplay();
    std::thread([library] { XSync(library, False); }).detach();

    EXPECT_EQ(reported.get_future().wait_for(30s), std::future_status::ready) << "the loss was not reported";
    platform::X11DisplayLoss::setListener({});
}

} // namespace
