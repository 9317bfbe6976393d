#include "Platform/AppKit/X11KeyEventPoster.hpp"

#include <X11/extensions/XTest.h>

#include <array>
#include <vector>

namespace platform {

namespace {

struct ModifierKey {
    ModifierFlags flag;
    const char* keysym;
};

constexpr std::array<ModifierKey, 4> modifierKeys = {{
    {ModifierFlags::control, "Control_L"},
    {ModifierFlags::shift, "Shift_L"},
    {ModifierFlags::alt, "Alt_L"},
    {ModifierFlags::super, "Super_L"},
}};

KeyCode keyCodeOf(Display* display, const char* name)
{
    const KeySym keysym = XStringToKeysym(name);
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

} // namespace

X11KeyEventPoster::X11KeyEventPoster(const std::optional<std::string>& displayName) : connection_(displayName)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    hasXTest_ = XTestQueryExtension(connection_.display(), &event, &error, &major, &minor) == True;
}

bool X11KeyEventPoster::post(const KeyChord& chord)
{
    if (!hasXTest_) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    Display* display = connection_.display();
    std::vector<KeyCode> pressed;
    for (const auto& modifier : modifierKeys) {
        if (contains(chord.modifiers, modifier.flag)) {
            const KeyCode code = keyCodeOf(display, modifier.keysym);
            if (code == 0) {
                return false;
            }
            pressed.push_back(code);
        }
    }
    const KeyCode key = keyCodeOf(display, chord.key.c_str());
    if (key == 0) {
        return false;
    }
    pressed.push_back(key);
    for (const KeyCode code : pressed) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    for (auto code = pressed.rbegin(); code != pressed.rend(); ++code) {
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

} // namespace platform
