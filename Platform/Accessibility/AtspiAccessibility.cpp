#include "Platform/Accessibility/AtspiAccessibility.hpp"

#include "Platform/Accessibility/AtspiBusProbe.hpp"
#include "Platform/Accessibility/AtspiElement.hpp"
#include "Platform/Accessibility/AtspiWorker.hpp"

#include <atspi/atspi.h>

#include <memory>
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

// Applications send these only while someone listens, and libatspi keeps its cached states and
// children current from them. Reading states remotely instead would make libatspi's own event
// handling call out from inside a dispatch, which deadlocks it.
constexpr const char* cacheEvents[] = {"object:state-changed:focused", "object:state-changed:active",
                                       "object:state-changed:showing", "object:children-changed", "window:activate"};

void listenForCacheEvents()
{
    static AtspiEventListener* listener = atspi_event_listener_new(
        [](AtspiEvent* event, void*) { g_boxed_free(atspi_event_get_type(), event); }, nullptr, nullptr);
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
    listenForCacheEvents();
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
