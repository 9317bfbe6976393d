/*
 * Checks that a handle gives up its monitor tokens once, whether it uses its default removal or a
 * remover passed by the caller. The first two tests count removals directly, and the last observes
 * them through an in-memory key monitor.
 */
#include "TarnwellMacDictation/EscMonitorHandle.hpp"

#include "Platform/AppKit/InMemoryKeyEventMonitor.hpp"

#include <gtest/gtest.h>

#include <vector>

using platform::EventMonitorToken;

TEST(EscMonitorHandleTests, RemovesEachTokenOnceInOrderAndThenIsEmpty)
{
    std::vector<int> removed;
    const EventMonitorToken first([&] { removed.push_back(1); });
    const EventMonitorToken second([&] { removed.push_back(2); });
    tarnwell::EscMonitorHandle handle({first, second});
    EXPECT_FALSE(handle.isEmpty());

    handle.remove();
    // The second call finds no tokens left, so the log stays at 1, 2.
    handle.remove();

    EXPECT_EQ(removed, (std::vector<int>{1, 2}));
    EXPECT_TRUE(handle.isEmpty());
}

TEST(EscMonitorHandleTests, TheGivenRemoverRunsOncePerTokenAcrossCalls)
{
    int calls = 0;
    tarnwell::EscMonitorHandle handle({EventMonitorToken([] {}), EventMonitorToken([] {})});
    handle.remove([&](const EventMonitorToken&) { ++calls; });
    handle.remove([&](const EventMonitorToken&) { ++calls; });
    // Two tokens give two calls in total: the second remove adds none.
    EXPECT_EQ(calls, 2);
}

TEST(EscMonitorHandleTests, DefaultRemovalUninstallsTheMonitors)
{
    platform::InMemoryKeyEventMonitor monitor;
    int escapes = 0;
    auto token = monitor.addGlobalMonitorForKeyDown([&](const platform::KeyEvent&) { ++escapes; });
    tarnwell::EscMonitorHandle handle({token});
    monitor.press({.key = "Escape"});
    handle.remove();
    // This press comes after removal, so the count must stay at 1.
    monitor.press({.key = "Escape"});
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(monitor.installedMonitors(), 0u);
}
