#pragma once

namespace platform {

// Turns the key events of a grabbed combination into one start and one end per push. Auto-repeat
// sends more presses while the key is held; when a modifier is released first the push ends there,
// and the key's later (now unmodified) repeats are ignored until its own release.
class HotkeyPushTracker {
public:
    enum class Signal { none, down, up };

    Signal keyPressed();
    Signal keyReleased();
    // One of the combination's modifiers was released.
    Signal modifierReleased();
    // Forgets a push in progress without reporting its end (the grab went away).
    void reset() { state_ = State::idle; }

private:
    enum class State {
        idle,     // no push
        held,     // pushed: start reported
        draining, // ended by a modifier release: waiting for the key's own release
    };

    State state_ = State::idle;
};

} // namespace platform
