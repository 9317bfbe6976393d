#pragma once

// Another X client playing the user's keyboard through XTEST. Holds Xlib: never include it
// beside Qt.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>
#include <vector>

namespace desktop_test {

class XTestKeyboard {
public:
    explicit XTestKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XTestKeyboard() { XCloseDisplay(display_); }
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Keys by their X key names ("Super_L", "period").
    void press(const char* key) { send(key, true); }
    void release(const char* key) { send(key, false); }
    void tap(const char* key)
    {
        press(key);
        release(key);
    }

    // Presses the modifiers, taps the key, releases the modifiers.
    void chord(const std::vector<const char*>& modifiers, const char* key)
    {
        hold(modifiers, key);
        release(modifiers, key);
    }
    void hold(const std::vector<const char*>& modifiers, const char* key)
    {
        for (const char* modifier : modifiers) {
            press(modifier);
        }
        press(key);
    }
    void release(const std::vector<const char*>& modifiers, const char* key)
    {
        release(key);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
            release(*modifier);
        }
    }

    bool numLockOn()
    {
        unsigned int state = 0;
        XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
        return (state & 0x2) != 0; // indicator 1 is Num Lock
    }
    Display* display() { return display_; }

private:
    void send(const char* key, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(key)), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    Display* display_;
};

} // namespace desktop_test
