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
    for (int row = 0; row < 8; ++row) {
        const unsigned int bit = 1u << row;
        for (int column = 0; column < mapping->max_keypermod; ++column) {
            const KeyCode code = mapping->modifiermap[row * mapping->max_keypermod + column];
            if (code == 0) {
                continue;
            }
            map.keys[bit].push_back(code);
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
    const std::pair<unsigned int, ModifierFlags> bits[] = {{ShiftMask, ModifierFlags::shift},
                                                           {ControlMask, ModifierFlags::control},
                                                           {alt, ModifierFlags::alt},
                                                           {super, ModifierFlags::super}};
    for (const auto& [bit, flag] : bits) {
        if (bit != 0 && (state & bit) != 0) {
            flags = flags | flag;
        }
    }
    return flags;
}

} // namespace platform
