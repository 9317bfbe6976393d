/*
 * Registers each shortcut as several X key grabs and turns the key events that follow into pushes.
 * The public methods run their work through loop_.call(), on the thread that also runs handle(),
 * so the grabs, their trackers and the handler are used from one thread and need no mutex. grab()
 * builds a Grab with describe() and asks the server for it; handle() feeds events to the trackers,
 * and emit() passes their signals on.
 */
#include "Platform/Hotkey/X11HotkeyGrabber.hpp"

#include "Platform/Hotkey/HotkeyError.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <X11/XKBlib.h>

#include <algorithm>

namespace platform {

namespace {

// The modifier bits a shortcut may use; lock and pointer-button bits are ignored when matching.
constexpr unsigned int modifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

} // namespace

// loop_ is the last member: it is built when the state its callback uses exists, and destroyed
// before that state goes.
X11HotkeyGrabber::X11HotkeyGrabber(const std::optional<std::string>& displayName)
    : connection_(displayName), loop_(connection_, SystemClock::shared(), [this](XEvent& event) { handle(event); })
{
    loop_.call([this] {
        Bool supported = False;
        // Without this the server sends a release before each repeated press, and a held key would
        // look like a row of short pushes.
        XkbSetDetectableAutoRepeat(connection_.display(), True, &supported);
        XSelectInput(connection_.display(), connection_.root(), KeyPressMask | KeyReleaseMask);
        XFlush(connection_.display());
    });
}

X11HotkeyGrabber::~X11HotkeyGrabber()
{
    loop_.call([this] {
        for (const auto& [id, grab] : grabs_) {
            for (const unsigned int variant : grab.variants) {
                XUngrabKey(connection_.display(), grab.key, variant, connection_.root());
            }
        }
        grabs_.clear();
        // Waits until the server has handled the ungrabs, so the combinations are free when the
        // destructor returns.
        XSync(connection_.display(), False);
    });
}

void X11HotkeyGrabber::setPushHandler(PushHandler handler)
{
    // On the loop thread, so that no push is being delivered to the handler being replaced.
    loop_.call([this, &handler] { handler_ = std::move(handler); });
}

HotkeyGrabber::GrabId X11HotkeyGrabber::grab(const KeyboardShortcut& shortcut)
{
    return loop_.call([this, &shortcut] {
        Grab grab = describe(shortcut);
        Display* display = connection_.display();
        X11ErrorTrap trap(display);
        for (const unsigned int variant : grab.variants) {
            XGrabKey(display, grab.key, variant, connection_.root(), False, GrabModeAsync, GrabModeAsync);
        }
        // XGrabKey() reports a refusal later, as an X error, so the outcome is known only after a
        // round trip to the server.
        if (const int error = trap.sync(); error != 0) {
            // Some variants may have been granted before one was refused; all are given back, so a
            // failed grab leaves nothing behind.
            for (const unsigned int variant : grab.variants) {
                XUngrabKey(display, grab.key, variant, connection_.root());
            }
            throw HotkeyError(error == BadAccess ? shortcut.label() + " is already taken by another application"
                                                 : "the X server refused the hotkey " + shortcut.label() +
                                                       " (error " + std::to_string(error) + ")");
        }
        const GrabId id = nextId_++;
        grabs_.emplace(id, std::move(grab));
        return id;
    });
}

void X11HotkeyGrabber::ungrab(GrabId id)
{
    loop_.call([this, id] {
        const auto found = grabs_.find(id);
        if (found == grabs_.end()) {
            return;
        }
        for (const unsigned int variant : found->second.variants) {
            XUngrabKey(connection_.display(), found->second.key, variant, connection_.root());
        }
        // Xlib buffers requests; without the flush the combination could stay taken until
        // something else is sent.
        XFlush(connection_.display());
        // A push in progress ends here: release then reaches nobody.
        const bool pushed = found->second.tracker.modifierReleased() == HotkeyPushTracker::Signal::up;
        // The tracker's answer is taken before this line because erasing destroys it. In the
        // draining state the end was already reported, so no second one follows.
        grabs_.erase(found);
        if (pushed) {
            emit(id, false);
        }
    });
}

X11HotkeyGrabber::Grab X11HotkeyGrabber::describe(const KeyboardShortcut& shortcut)
{
    Display* display = connection_.display();
    const KeySym keysym = XStringToKeysym(shortcut.key.c_str());
    if (keysym == NoSymbol) {
        throw HotkeyError("\"" + shortcut.key + "\" is not a key name");
    }
    const KeyCode key = XKeysymToKeycode(display, keysym);
    // XKeysymToKeycode() gives 0 for a keysym that no key of the current layout carries.
    if (key == 0) {
        throw HotkeyError("the key \"" + shortcut.key + "\" is not on this keyboard");
    }
    const X11ModifierMap modifierMap = X11ModifierMap::read(display);
    Grab grab{.key = key, .modifiers = 0, .variants = {}, .modifierKeys = {}, .tracker = {}};
    for (const ModifierFlags flag : X11ModifierMap::shortcutModifiers) {
        if (!contains(shortcut.modifiers, flag)) {
            continue;
        }
        const unsigned int bit = modifierMap.maskOf(flag);
        if (bit == 0) {
            // Qualified because the member describe() hides the namespace's function of that name.
            throw HotkeyError("this keyboard has no " + platform::describe(flag) + " modifier");
        }
        grab.modifiers |= bit;
    }
    grab.modifierKeys = modifierMap.keysOf(shortcut.modifiers);
    // With Super on Mod4 (64), CapsLock 2 and NumLock on Mod2 (16), the variants are 64, 66, 80
    // and 82. Without a NumLock modifier its mask is 0, the last two repeat the first two, and the
    // search below drops them.
    for (const unsigned int locks : {0u, static_cast<unsigned int>(LockMask), modifierMap.numLock,
                                     static_cast<unsigned int>(LockMask) | modifierMap.numLock}) {
        const unsigned int variant = grab.modifiers | locks;
        if (std::ranges::find(grab.variants, variant) == grab.variants.end()) {
            grab.variants.push_back(variant);
        }
    }
    return grab;
}

void X11HotkeyGrabber::handle(const XEvent& event)
{
    if (event.type != KeyPress && event.type != KeyRelease) {
        return;
    }
    const XKeyEvent& key = event.xkey;
    for (auto& [id, grab] : grabs_) {
        HotkeyPushTracker::Signal signal = HotkeyPushTracker::Signal::none;
        if (event.type == KeyPress && key.keycode == grab.key) {
            // Masking removes the pointer buttons and the keyboard group, which also travel in the
            // state, before the comparison with the grabbed masks.
            const bool exact = std::ranges::any_of(grab.variants, [&](unsigned int variant) {
                return (key.state & (modifierBits | LockMask)) == variant;
            });
            // Other presses of the key are unmodified repeats after a modifier was let go.
            signal = exact ? grab.tracker.keyPressed() : HotkeyPushTracker::Signal::none;
        } else if (event.type == KeyRelease && key.keycode == grab.key) {
            // The modifiers are not compared here: the key's release ends the push whatever else
            // is still held.
            signal = grab.tracker.keyReleased();
        } else if (event.type == KeyRelease &&
                   std::ranges::find(grab.modifierKeys, key.keycode) != grab.modifierKeys.end()) {
            signal = grab.tracker.modifierReleased();
        }
        if (signal != HotkeyPushTracker::Signal::none) {
            emit(id, signal == HotkeyPushTracker::Signal::down);
        }
    }
}

void X11HotkeyGrabber::emit(GrabId id, bool down)
{
    if (handler_) {
        handler_(id, down);
    }
}

} // namespace platform
