/*
 * Answers whether a chord's modifier keys or its main key are held, by testing their key codes
 * against one snapshot of the server's keyboard. Each question first drains pending mapping
 * notices, since a changed layout can move the chord to other key codes.
 */
#include "Platform/AppKit/X11KeyboardState.hpp"

#include "Platform/AppKit/X11ModifierMap.hpp"

#include <array>
#include <vector>

namespace platform {

namespace {

// XQueryKeymap's answer: one bit per key code.
using Keymap = std::array<char, 32>;

bool isDown(const Keymap& keymap, KeyCode code)
{
    // Bits run from the lowest of each byte: key code 50 is bit 2 of byte 6.
    return (static_cast<unsigned char>(keymap[code / 8]) & (1u << (code % 8))) != 0;
}

} // namespace

X11KeyboardState::X11KeyboardState(const std::optional<std::string>& displayName) : connection_(displayName) {}

bool X11KeyboardState::isAnyDown(const KeyChord& chord)
{
    const std::lock_guard lock(mutex_);
    followMappingChanges();
    Display* display = connection_.display();
    std::vector<KeyCode> keys = X11ModifierMap::read(display).keysOf(chord.modifiers);
    const KeySym keysym = XStringToKeysym(chord.key.c_str());
    // A key name Xlib does not know, or a keysym on no key, adds nothing, so only the modifiers
    // are tested.
    if (const KeyCode key = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym); key != 0) {
        keys.push_back(key);
    }
    Keymap keymap{};
    XQueryKeymap(display, keymap.data());
    for (const KeyCode key : keys) {
        if (isDown(keymap, key)) {
            return true;
        }
    }
    return false;
}

void X11KeyboardState::followMappingChanges()
{
    // Every client gets these unasked; nothing else arrives on this connection.
    Display* display = connection_.display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
}

} // namespace platform
