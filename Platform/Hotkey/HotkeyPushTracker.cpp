/*
 * Three calls move one state so that each down is followed by at most one up; once a modifier
 * release has led to draining, presses stay silent until keyReleased() or reset().
 */
#include "Platform/Hotkey/HotkeyPushTracker.hpp"

namespace platform {

HotkeyPushTracker::Signal HotkeyPushTracker::keyPressed()
{
    if (state_ != State::idle) {
        return Signal::none; // auto-repeat
    }
    state_ = State::held;
    return Signal::down;
}

HotkeyPushTracker::Signal HotkeyPushTracker::keyReleased()
{
    const State previous = state_;
    state_ = State::idle;
    return previous == State::held ? Signal::up : Signal::none;
}

HotkeyPushTracker::Signal HotkeyPushTracker::modifierReleased()
{
    if (state_ != State::held) {
        return Signal::none;
    }
    state_ = State::draining;
    return Signal::up;
}

} // namespace platform
