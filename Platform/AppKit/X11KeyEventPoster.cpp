#include "Platform/AppKit/X11KeyEventPoster.hpp"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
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

// The key codes `chord` presses, modifiers first; none when one has no key code here.
std::optional<std::vector<KeyCode>> keyCodesOf(Display* display, const KeyChord& chord)
{
    std::vector<KeyCode> pressed;
    for (const auto& modifier : modifierKeys) {
        if (contains(chord.modifiers, modifier.flag)) {
            const KeyCode code = keyCodeOf(display, modifier.keysym);
            if (code == 0) {
                return std::nullopt;
            }
            pressed.push_back(code);
        }
    }
    const KeyCode key = keyCodeOf(display, chord.key.c_str());
    if (key == 0) {
        return std::nullopt;
    }
    pressed.push_back(key);
    return pressed;
}

// Presses `codes` in order, then lets them go in reverse.
void pressAndRelease(Display* display, const std::vector<KeyCode>& codes)
{
    for (const KeyCode code : codes) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    }
}

// While alive, the X server handles no other client's requests; one not wanted grabs nothing.
class ServerGrab {
public:
    ServerGrab(Display* display, bool wanted) : display_(wanted ? display : nullptr)
    {
        if (display_ != nullptr) {
            XGrabServer(display_);
        }
    }
    ~ServerGrab()
    {
        if (display_ != nullptr) {
            XUngrabServer(display_);
        }
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* display_;
};

// Whether every selection in `owners` still has the owner named there; if so, presses and lets go
// `codes`. Both under one server grab when there are owners to look at, so that no other client's
// take can come between the look and the keys.
bool pressWhileOwnersHold(Display* display, const std::vector<KeyCode>& codes,
                          const std::vector<std::pair<Atom, Window>>& owners)
{
    const ServerGrab grab(display, !owners.empty());
    const bool held = std::ranges::all_of(owners, [display](const std::pair<Atom, Window>& owner) {
        return XGetSelectionOwner(display, owner.first) == owner.second;
    });
    if (held) {
        pressAndRelease(display, codes);
    }
    return held;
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
    return postClaimed(chord, {}) == ClaimedPost::posted;
}

KeyEventPoster::ClaimedPost X11KeyEventPoster::postClaimed(const KeyChord& chord,
                                                           std::span<const SelectionClaim> claims)
{
    if (!hasXTest_) {
        return ClaimedPost::failed;
    }
    const std::lock_guard lock(mutex_);
    Display* display = connection_.display();
    // Every round trip but the owners' before the grab.
    const auto pressed = keyCodesOf(display, chord);
    if (!pressed) {
        return ClaimedPost::failed;
    }
    std::vector<std::pair<Atom, Window>> owners;
    for (const SelectionClaim& claim : claims) {
        owners.emplace_back(connection_.atom(claim.selection), static_cast<Window>(claim.owner));
    }
    const bool held = pressWhileOwnersHold(display, *pressed, owners);
    XSync(display, False);
    return held ? ClaimedPost::posted : ClaimedPost::claimLost;
}

} // namespace platform
