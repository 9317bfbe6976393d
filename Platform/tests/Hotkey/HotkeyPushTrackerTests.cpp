/*
 * Checks that raw key events become one down and one up signal for each push of a hotkey. A string
 * of events is played into a new tracker and gives one character per event, so each table row
 * reads as input against output.
 */
#include "Platform/Hotkey/HotkeyPushTracker.hpp"

#include <gtest/gtest.h>

#include <string>

using platform::HotkeyPushTracker;

namespace {

// 'p' press of the key, 'r' its release, 'm' release of a modifier; returns 'D', 'U' or '.' each.
std::string play(const std::string& events)
{
    HotkeyPushTracker tracker;
    std::string signals;
    for (const char event : events) {
        const auto signal = event == 'p'   ? tracker.keyPressed()
                            : event == 'r' ? tracker.keyReleased()
                                           : tracker.modifierReleased();
        signals += signal == HotkeyPushTracker::Signal::down ? 'D'
                   : signal == HotkeyPushTracker::Signal::up ? 'U'
                                                             : '.';
    }
    return signals;
}

} // namespace

TEST(HotkeyPushTrackerTests, OneStartAndOneEndPerPush)
{
    // In "pmrpr", p starts the push (D), m ends it (U), r finds it already ended, and the next p
    // and r give D and U. In "pmpppr" no r comes before the later presses, so they stay silent.
    const struct {
        const char* events;
        const char* signals;
        const char* reason;
    } cases[] = {
        {"pr", "DU", "a tap"},
        {"pppppr", "D....U", "auto-repeat presses while held are not new pushes"},
        {"pmpppr", "DU....", "the modifier released first ends the push; unmodified repeats are ignored"},
        {"pmrpr", "DU.DU", "after the key's own release the next push starts normally"},
        {"rm", "..", "releases without a push"},
        {"pmm", "DU.", "a second modifier release"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(play(row.events), row.signals) << row.reason;
    }
}
