#pragma once

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyGrabber.hpp"
#include "Platform/Hotkey/HotkeyName.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Named global hotkeys: each name has key-down and key-up handlers and one shortcut, the user's
// choice kept in the user defaults under the name (as KeyboardShortcut::description()), else the
// name's default. Handlers stay attached to the name when its shortcut changes. Handlers run on
// the grabber's thread, one push at a time: take what must be taken at once, then hop.
class HotkeyRegistry {
public:
    using Handler = std::function<void()>;

    HotkeyRegistry(HotkeyGrabber& grabber, UserDefaults& defaults);
    ~HotkeyRegistry();
    HotkeyRegistry(const HotkeyRegistry&) = delete;
    HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

    // Adds a handler for the name, grabbing its shortcut on the name's first use. A shortcut that
    // cannot be grabbed is logged and reported by registrationError(); the handlers stay and work
    // once setShortcut() succeeds.
    void onKeyDown(const HotkeyName& name, Handler handler);
    void onKeyUp(const HotkeyName& name, Handler handler);

    // The stored choice for the name, else its default. A stored text that does not parse counts
    // as no choice.
    KeyboardShortcut shortcut(const HotkeyName& name) const;
    // Moves the name to `shortcut` at once and stores it. Throws HotkeyError when the new
    // combination cannot be grabbed; the previous one then stays grabbed and stored.
    void setShortcut(const HotkeyName& name, const KeyboardShortcut& shortcut);
    // Why the name's shortcut is not grabbed; none while it is (or before its first use).
    std::optional<std::string> registrationError(const HotkeyName& name) const;

private:
    struct Entry {
        std::optional<HotkeyGrabber::GrabId> grab;
        std::optional<std::string> error;
        std::vector<Handler> keyDown;
        std::vector<Handler> keyUp;
    };

    void addHandler(const HotkeyName& name, Handler handler, bool keyDown);
    // Grabs the name's shortcut on its first use; under configMutex_.
    void grabOnFirstUse(const HotkeyName& name);
    void dispatch(HotkeyGrabber::GrabId id, bool down);

    HotkeyGrabber& grabber_;
    UserDefaults& defaults_;
    Logger log_{"com.tarnwell.core", "hotkey"};

    // Serialises registrations and rebinds; the grabber is called under it, never under mutex_,
    // because the grabber's thread takes mutex_ to dispatch.
    std::mutex configMutex_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<HotkeyGrabber::GrabId, std::string> namesByGrab_;
};

} // namespace platform
