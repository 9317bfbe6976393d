/*
 * Turns the server's modifier table into lookups between key codes, modifier bits and the portable
 * flags. One read fills the map, and the other methods answer from that copy without asking the
 * server, so a mapping change shows only in a new read.
 */
#include "Platform/AppKit/X11ModifierMap.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

namespace platform {

X11ModifierMap X11ModifierMap::read(Display* display)
{
    X11ModifierMap map;
    XModifierKeymap* mapping = XGetModifierMapping(display);
    // No answer comes over a lost connection.
    if (mapping == nullptr) {
        return map;
    }
    for (int row = 0; row < 8; ++row) {
        const unsigned int bit = 1u << row;
        for (int column = 0; column < mapping->max_keypermod; ++column) {
            // The table is eight rows of max_keypermod codes laid end to end: with four per row,
            // row 3 column 1 is entry 13. Zero marks an unused slot.
            const KeyCode code = mapping->modifiermap[row * mapping->max_keypermod + column];
            if (code == 0) {
                continue;
            }
            map.keys[bit].push_back(code);
            // The unshifted symbol of the first layout decides. When keys of one kind sit on
            // several rows, the highest row wins.
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            if (sym == XK_Super_L || sym == XK_Super_R) {
                map.super = bit;
            } else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) {
                map.alt = bit;
            } else if (sym == XK_Num_Lock) {
                map.numLock = bit;
            }
        }
    }
    XFreeModifiermap(mapping);
    return map;
}

unsigned int X11ModifierMap::bitOf(KeyCode key) const
{
    for (const auto& [bit, codes] : keys) {
        if (std::ranges::find(codes, key) != codes.end()) {
            return bit;
        }
    }
    return 0;
}

ModifierFlags X11ModifierMap::flagsOf(unsigned int state) const
{
    ModifierFlags flags = ModifierFlags::none;
    for (const ModifierFlags flag : shortcutModifiers) {
        const unsigned int bit = maskOf(flag);
        if (bit != 0 && (state & bit) != 0) {
            flags = flags | flag;
        }
    }
    return flags;
}

unsigned int X11ModifierMap::maskOf(ModifierFlags flag) const
{
    switch (flag) {
    case ModifierFlags::shift:
        return ShiftMask;
    case ModifierFlags::control:
        return ControlMask;
    case ModifierFlags::alt:
        return alt;
    case ModifierFlags::super:
        return super;
    default:
        return 0;
    }
}

std::vector<KeyCode> X11ModifierMap::keysOf(ModifierFlags flags) const
{
    std::vector<KeyCode> found;
    for (const ModifierFlags flag : shortcutModifiers) {
        // A modifier this keyboard lacks has mask 0, which is never a key of the map as each row's
        // bit is at least 1, so it adds no keys.
        const auto behind = contains(flags, flag) ? keys.find(maskOf(flag)) : keys.end();
        if (behind != keys.end()) {
            found.insert(found.end(), behind->second.begin(), behind->second.end());
        }
    }
    return found;
}

} // namespace platform
