#include "Platform/Accessibility/AtspiAccessibility.hpp"

#include "Platform/Accessibility/AtspiBusProbe.hpp"
#include "Platform/Accessibility/AtspiElement.hpp"
#include "Platform/Accessibility/AtspiWorker.hpp"

#include <atspi/atspi.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Whether `accessible` currently has `state`; false when it cannot be read.
bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) {
        return false;
    }
    const bool has = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return has;
}

// The children of `accessible`, each with a reference the caller releases.
std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* accessible)
{
    std::vector<AtspiAccessible*> children;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return children;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (error != nullptr) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        if (child != nullptr) {
            children.push_back(child);
        }
    }
    return children;
}

void release(std::vector<AtspiAccessible*>& accessibles)
{
    for (AtspiAccessible* accessible : accessibles) {
        g_object_unref(accessible);
    }
    accessibles.clear();
}

// Set once libatspi is initialised; it cannot be initialised twice in a process.
bool initialised = false;

// Observers of focus changes by process; touched on the worker thread only.
struct FocusObservers {
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::pair<pid_t, std::function<void()>>> byId;
};

FocusObservers& focusObservers()
{
    static FocusObservers observers;
    return observers;
}

// Tells the observers of the process that owns `source` that it moved its focus. Runs from an idle
// source, outside libatspi's event dispatch: asking for the process inside it could deadlock.
void announceFocus(AtspiAccessible* source)
{
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(source, &error);
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    std::vector<std::function<void()>> handlers;
    for (const auto& [id, observer] : focusObservers().byId) {
        if (observer.first == static_cast<pid_t>(pid)) {
            handlers.push_back(observer.second);
        }
    }
    for (const auto& handler : handlers) {
        handler();
    }
}

void handleEvent(AtspiEvent* event, void* worker)
{
    const bool gainedFocus = event->type != nullptr && std::strcmp(event->type, "object:state-changed:focused") == 0 &&
                             event->detail1 != 0 && event->source != nullptr;
    if (gainedFocus && !focusObservers().byId.empty()) {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer source) -> gboolean {
                announceFocus(static_cast<AtspiAccessible*>(source));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(event->source), g_object_unref);
        g_source_attach(idle, static_cast<AtspiWorker*>(worker)->context());
        g_source_unref(idle);
    }
    g_boxed_free(atspi_event_get_type(), event);
}

// Applications send these only while someone listens, and libatspi keeps its cached states and
// children current from them. Reading states remotely instead would make libatspi's own event
// handling call out from inside a dispatch, which deadlocks it. Registered once, at start: a
// listener takes effect only some tens of milliseconds after it is registered.
constexpr const char* cacheEvents[] = {"object:state-changed:focused", "object:state-changed:active",
                                       "object:state-changed:showing", "object:children-changed", "window:activate"};

void listenForCacheEvents(AtspiWorker& worker)
{
    static AtspiEventListener* listener = atspi_event_listener_new(&handleEvent, &worker, nullptr);
    for (const char* event : cacheEvents) {
        atspi_event_listener_register(listener, event, nullptr);
    }
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds callTimeLimit)
    : worker_(AtspiWorker::shared()), callTimeLimit_(callTimeLimit)
{
}

bool AtspiAccessibility::isProcessTrusted()
{
    return worker_.call([this] { return ensureInitialised(); });
}

bool AtspiAccessibility::requestTrust()
{
    return worker_.call([this] {
        if (!AtspiBusProbe::enableAccessibility()) {
            log_.notice("[Accessibility] the session bus did not take the request to switch accessibility on");
        }
        return ensureInitialised();
    });
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElement()
{
    return worker_.call([this]() -> std::shared_ptr<AccessibleElement> {
        if (!ensureInitialised()) {
            return nullptr;
        }
        AtspiAccessible* window = activeWindow();
        if (window == nullptr) {
            return nullptr;
        }
        AtspiAccessible* focused = focusedIn(window);
        g_object_unref(window);
        if (focused == nullptr) {
            return nullptr;
        }
        auto element = std::make_shared<AtspiElement>(worker_, focused);
        g_object_unref(focused);
        return element;
    });
}

EventMonitorToken AtspiAccessibility::observeFocusChanges(pid_t pid, std::function<void()> handler)
{
    return worker_.call([this, pid, &handler]() -> EventMonitorToken {
        if (!ensureInitialised()) {
            return {};
        }
        auto& observers = focusObservers();
        const std::uint64_t id = observers.nextId++;
        observers.byId.emplace(id, std::pair(pid, std::move(handler)));
        return EventMonitorToken([&worker = worker_, id] { worker.call([id] { focusObservers().byId.erase(id); }); });
    });
}

bool AtspiAccessibility::ensureInitialised()
{
    if (initialised) {
        return true;
    }
    std::string whyNot;
    if (!AtspiBusProbe::accessibilityBusAddress(whyNot)) {
        log_.info("[Accessibility] not available: %{public}s", whyNot);
        return false;
    }
    if (atspi_init() > 1) {
        return false;
    }
    atspi_set_main_context(worker_.context());
    atspi_set_timeout(static_cast<gint>(callTimeLimit_.count()), static_cast<gint>(callTimeLimit_.count()));
    listenForCacheEvents(worker_);
    initialised = true;
    return true;
}

AtspiAccessible* AtspiAccessibility::activeWindow()
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        return nullptr;
    }
    AtspiAccessible* active = nullptr;
    auto applications = childrenOf(desktop);
    for (AtspiAccessible* application : applications) {
        auto windows = childrenOf(application);
        for (AtspiAccessible* window : windows) {
            if (active == nullptr && hasState(window, ATSPI_STATE_ACTIVE)) {
                active = static_cast<AtspiAccessible*>(g_object_ref(window));
            }
        }
        release(windows);
        if (active != nullptr) {
            break;
        }
    }
    release(applications);
    g_object_unref(desktop);
    return active;
}

AtspiAccessible* AtspiAccessibility::focusedIn(AtspiAccessible* window)
{
    // Depth first, bounded: toolkits without the collection interface must be walked.
    std::vector<AtspiAccessible*> pending = {static_cast<AtspiAccessible*>(g_object_ref(window))};
    AtspiAccessible* focused = nullptr;
    int searched = 0;
    while (!pending.empty() && focused == nullptr && searched++ < largestSearch) {
        AtspiAccessible* next = pending.back();
        pending.pop_back();
        if (hasState(next, ATSPI_STATE_FOCUSED)) {
            focused = next;
            break;
        }
        if (next == window || hasState(next, ATSPI_STATE_SHOWING)) {
            auto children = childrenOf(next);
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
        g_object_unref(next);
    }
    release(pending);
    return focused;
}

} // namespace platform
