/*
 * Connects named hotkeys to a grabber: handlers are kept by name, grabs are mapped back to names,
 * and a push reported by id runs the handlers of the name it belongs to. Changes hold configMutex_
 * for their whole length and take mutex_ inside it just for short looks at the maps. The grabber
 * and the defaults are borrowed and must outlive the registry, whose destructor still calls the
 * grabber.
 */
#include "Platform/Hotkey/HotkeyRegistry.hpp"

#include "Platform/Hotkey/HotkeyError.hpp"

namespace platform {

HotkeyRegistry::HotkeyRegistry(HotkeyGrabber& grabber, UserDefaults& defaults) : grabber_(grabber), defaults_(defaults)
{
    grabber_.setPushHandler([this](HotkeyGrabber::GrabId id, bool down) { dispatch(id, down); });
}

HotkeyRegistry::~HotkeyRegistry()
{
    const std::lock_guard config(configMutex_);
    std::map<HotkeyGrabber::GrabId, std::string> grabs;
    {
        const std::lock_guard lock(mutex_);
        // Emptied before the grabs are released, so the end of a push still in progress finds no
        // name in dispatch() and runs no handler.
        grabs.swap(namesByGrab_);
    }
    for (const auto& [id, name] : grabs) {
        grabber_.ungrab(id);
    }
    grabber_.setPushHandler(nullptr);
}

void HotkeyRegistry::onKeyDown(const HotkeyName& name, Handler handler)
{
    addHandler(name, std::move(handler), true);
}

void HotkeyRegistry::onKeyUp(const HotkeyName& name, Handler handler)
{
    addHandler(name, std::move(handler), false);
}

KeyboardShortcut HotkeyRegistry::shortcut(const HotkeyName& name) const
{
    const auto stored = defaults_.string(name.name);
    if (!stored) {
        return name.defaultShortcut;
    }
    if (auto parsed = KeyboardShortcut::parse(*stored)) {
        return *parsed;
    }
    log_.error("[Hotkey] stored shortcut \"%{public}s\" of %{public}s is not a shortcut; using %{public}s", *stored,
               name.name, name.defaultShortcut.description());
    return name.defaultShortcut;
}

void HotkeyRegistry::setShortcut(const HotkeyName& name, const KeyboardShortcut& shortcut)
{
    const std::lock_guard config(configMutex_);
    std::optional<HotkeyGrabber::GrabId> previous;
    bool inUse = false;
    {
        const std::lock_guard lock(mutex_);
        const Entry& entry = entries_[name.name];
        previous = entry.grab;
        // A name that nobody listens to has no grab to move; its new choice is just stored and is
        // grabbed with its first handler.
        inUse = entry.grab || !entry.keyDown.empty() || !entry.keyUp.empty();
    }
    if (inUse) {
        const HotkeyGrabber::GrabId grab = grabber_.grab(shortcut); // throws: the old grab stays
        if (previous) {
            // Called while namesByGrab_ still knows the old id, so the end of a push in progress
            // reaches the key-up handlers.
            grabber_.ungrab(*previous);
        }
        const std::lock_guard lock(mutex_);
        Entry& entry = entries_[name.name];
        if (previous) {
            namesByGrab_.erase(*previous);
        }
        entry.grab = grab;
        entry.error.reset();
        namesByGrab_[grab] = name.name;
    }
    // A refused combination has thrown before this line, so it never replaces the stored one.
    defaults_.set(name.name, shortcut.description());
}

std::optional<std::string> HotkeyRegistry::registrationError(const HotkeyName& name) const
{
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name.name);
    return found == entries_.end() ? std::nullopt : found->second.error;
}

void HotkeyRegistry::addHandler(const HotkeyName& name, Handler handler, bool keyDown)
{
    const std::lock_guard config(configMutex_);
    {
        const std::lock_guard lock(mutex_);
        Entry& entry = entries_[name.name];
        (keyDown ? entry.keyDown : entry.keyUp).push_back(std::move(handler));
    }
    grabOnFirstUse(name);
}

void HotkeyRegistry::grabOnFirstUse(const HotkeyName& name)
{
    {
        const std::lock_guard lock(mutex_);
        const Entry& entry = entries_[name.name];
        // A failed grab counts as the first use too: further handlers do not try again,
        // setShortcut() does.
        if (entry.grab || entry.error) {
            return;
        }
    }
    const KeyboardShortcut chosen = shortcut(name);
    std::optional<HotkeyGrabber::GrabId> grab;
    std::optional<std::string> error;
    try {
        grab = grabber_.grab(chosen);
    } catch (const HotkeyError& failure) {
        error = failure.what();
        log_.error("[Hotkey] %{public}s (%{public}s) is not available: %{public}s", name.name, chosen.description(),
                   failure.what());
    }
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[name.name];
    entry.grab = grab;
    entry.error = error;
    if (grab) {
        namesByGrab_[*grab] = name.name;
    }
}

void HotkeyRegistry::dispatch(HotkeyGrabber::GrabId id, bool down)
{
    std::vector<Handler> handlers;
    {
        const std::lock_guard lock(mutex_);
        const auto name = namesByGrab_.find(id);
        if (name == namesByGrab_.end()) {
            return;
        }
        // Entries are never erased, so a name found in namesByGrab_ has one.
        const Entry& entry = entries_.find(name->second)->second;
        // Copied so that the handlers run without mutex_, which one that calls registrationError()
        // has to take.
        handlers = down ? entry.keyDown : entry.keyUp;
    }
    for (const auto& handler : handlers) {
        handler();
    }
}

} // namespace platform
