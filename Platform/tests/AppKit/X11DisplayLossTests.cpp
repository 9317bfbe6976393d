// The X server going away under the process's connections. Xlib's own handling would end this
// test program with exit(1).
// The desktop first: its test framework comes before Xlib's macros.
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11KeyEventMonitor.hpp"
#include "Platform/AppKit/X11ModifierMap.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::X11Connection;
using platform::X11EventLoop;
using platform::X11DisplayLoss::Loss;

// How long a thread may take to meet the loss and come back from it.
constexpr auto lossLimit = 30s;

// Runs `call` on a thread of its own and waits for it to come back, up to lossLimit; false when
// it did not, the thread left where it stands.
template <typename Call>
bool cameBack(Call call)
{
    auto done = std::make_shared<std::promise<void>>();
    auto back = done->get_future();
    std::thread([call = std::move(call), done]() mutable {
        call();
        done->set_value();
    }).detach();
    return back.wait_for(lossLimit) == std::future_status::ready;
}

// Several connections each served by a thread of its own, as the application's backends are, and
// one used only from the test's thread. When the server goes, the process goes on and the
// listener hears of the first loss once; each connection is lost from then on and every call on it
// returns at once; a loop still runs posted work, and a wait for a reply ends at once. Each then closes,
// from another thread than the one that met the loss.
TEST(X11DisplayLossTests, TheServerGoingAwayUnderSeveralConnectionsEndsNothingAndIsReportedOnce)
{
    TARNWELL_START_DESKTOP(desktop, {});
    std::atomic<int> reports{0};
    platform::X11DisplayLoss::setListener([&reports](const Loss& loss) {
        if (loss.first) {
            ++reports;
        }
    });
    {
        std::vector<std::unique_ptr<X11Connection>> connections;
        std::vector<std::unique_ptr<X11EventLoop>> loops;
        for (int i = 0; i < 4; ++i) {
            connections.push_back(std::make_unique<X11Connection>(desktop->display()));
            loops.push_back(
                std::make_unique<X11EventLoop>(*connections.back(), platform::SystemClock::shared(), [](XEvent&) {}));
        }
        X11Connection bare(desktop->display());

        desktop->endDisplay();
        const auto deadline = desktop_test::Clock::now() + lossLimit;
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
        EXPECT_FALSE(loop.call(
            [&loop] { return loop.waitUntil([] { return false; }, platform::SystemClock::shared().now() + 60s); }));
        EXPECT_LT(desktop_test::Clock::now() - asked, lossLimit) << "no reply is waited for";
    }
    platform::X11DisplayLoss::setListener({});
}

// The first loss a listener hears of is its first, whatever losses the process met before it was
// set: the application's listener hands only that one on to its main thread.
TEST(X11DisplayLossTests, AListenersFirstLossIsTheFirstItHearsOf)
{
    const struct {
        const char* reason;
        bool earlierListener;
    } cases[] = {
        {"a connection lost before the listener was set, as one can be during the start", false},
        {"a loss another listener heard of, as an earlier test's in this program", true},
    };
    for (const auto& before : cases) {
        SCOPED_TRACE(before.reason);
        TARNWELL_START_DESKTOP(earlier, {});
        TARNWELL_START_DESKTOP(later, {});
        if (before.earlierListener) {
            platform::X11DisplayLoss::setListener([](const Loss&) {});
        }
        {
            X11Connection lostBefore(earlier->display());
            earlier->endDisplay();
            XSync(lostBefore.display(), False);
            ASSERT_TRUE(lostBefore.lost());
        }
        std::vector<bool> firsts; // every loss below is met on this thread
        platform::X11DisplayLoss::setListener([&firsts](const Loss& loss) { firsts.push_back(loss.first); });
        {
            X11Connection one(later->display());
            X11Connection another(later->display());
            later->endDisplay();
            XSync(one.display(), False);
            XSync(another.display(), False);
        }
        platform::X11DisplayLoss::setListener({});
        EXPECT_EQ(firsts, (std::vector<bool>{true, false}));
    }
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

// A connection that meets the loss only in its own close (the close's round trip) is still one of
// ours there: the close ends and the loss is reported. Unwatched, its thread would wait there for
// the process's end.
TEST(X11DisplayLossTests, AConnectionThatMeetsTheLossAsItClosesClosesAndIsReported)
{
    TARNWELL_START_DESKTOP(desktop, {});
    std::atomic<int> reports{0};
    platform::X11DisplayLoss::setListener([&reports](const Loss&) { ++reports; });
    auto closing = std::make_unique<X11Connection>(desktop->display());
    desktop->endDisplay();

    ASSERT_TRUE(cameBack([closing = std::move(closing)]() mutable { closing.reset(); }))
        << "the close met the loss on a display no longer watched, and its thread was held there";
    EXPECT_EQ(reports.load(), 1);
    platform::X11DisplayLoss::setListener({});
}

// A closed connection is forgotten once its close returned, and by then a new connection may have
// been given the same address and watched it: the late forget leaves the new watch alone, and the
// new connection's loss comes back to its caller.
TEST(X11DisplayLossTests, AClosedConnectionsLateForgetLeavesTheNextConnectionAtItsAddressWatched)
{
    TARNWELL_START_DESKTOP(desktop, {});
    const X11Connection ours(desktop->display());
    platform::X11DisplayLoss::setListener([](const Loss&) {});
    Display* reused = XOpenDisplay(desktop->display().c_str());
    ASSERT_NE(reused, nullptr);
    const auto closed = platform::X11DisplayLoss::watch(reused, nullptr);
    std::atomic<bool> nextLost{false};
    const auto next = platform::X11DisplayLoss::watch(reused, &nextLost);
    platform::X11DisplayLoss::forget(reused, closed);

    desktop->endDisplay();
    ASSERT_TRUE(cameBack([reused] { XSync(reused, False); }))
        << "the late forget erased the next connection's watch: its loss held its thread";
    EXPECT_TRUE(nextLost);
    XCloseDisplay(reused);
    platform::X11DisplayLoss::forget(reused, next);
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
    platform::X11DisplayLoss::setListener([&](const Loss&) { std::call_once(once, [&] { reported.set_value(); }); });
    Display* library = XOpenDisplay(desktop->display().c_str());
    ASSERT_NE(library, nullptr);

    desktop->endDisplay();
    std::thread([library] { XSync(library, False); }).detach();

    EXPECT_EQ(reported.get_future().wait_for(lossLimit), std::future_status::ready) << "the loss was not reported";
    platform::X11DisplayLoss::setListener({});
}

// In a child: meets the loss of a display nobody watches on the thread that ends the process, with
// a listener that returns. Said on standard error: what the listener heard, and a wait that did
// not end (status 2).
[[noreturn]] void meetALibrarysLossOnTheEndingThread(std::unique_ptr<desktop_test::DesktopSession> desktop)
{
    platform::X11DisplayLoss::install();
    Display* library = XOpenDisplay(desktop->display().c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "no display\n");
        std::_Exit(4);
    }
    platform::X11DisplayLoss::setListener([](const Loss& loss) {
        std::fprintf(stderr, "heard: the caller %s\n", loss.callerGoesOn ? "goes on" : "cannot go on");
    });
    desktop.reset(); // the server, and the desktop's folder, gone
    std::thread([] {
        std::promise<void> never;
        never.get_future().wait_for(lossLimit);
        std::fprintf(stderr, "held: the ending thread waits on itself\n");
        std::_Exit(2);
    }).detach();
    XSync(library, False);
    std::_Exit(3);
}

// The thread that ends the process, meeting the loss of a display nobody watches, is not held there
// to wait for an end it would run itself: once the listener heard of it, Xlib exits.
TEST(X11DisplayLossTests, TheEndingThreadIsNotHeldOnALibrarysLostDisplay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TARNWELL_START_DESKTOP(desktop, {});
    EXPECT_EXIT(meetALibrarysLossOnTheEndingThread(std::move(desktop)), ::testing::ExitedWithCode(1),
                "heard: the caller cannot go on");
}

} // namespace
