#include "Platform/Accessibility/AtspiAccessibility.hpp"

#include "Platform/Accessibility/AtspiBusProbe.hpp"
#include "Platform/Accessibility/AtspiElement.hpp"
#include "Platform/Accessibility/AtspiTree.hpp"
#include "Platform/Accessibility/AtspiWorker.hpp"
#include "Platform/Accessibility/FocusFinder.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Continuation.hpp"

#include <atspi/atspi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

const Logger& log()
{
    // Never destroyed, as the worker that may still log at the process's end.
    static const auto* logger = new Logger("com.tarnwell.core", "accessibility");
    return *logger;
}

} // namespace
} // namespace platform

namespace {

using ConnectionSetUp = void (*)(DBusConnection*, GMainContext*);

// libatspi's own connection set-up, which the one below stands in front of; null, said in the log,
// when the dynamic linker finds none after this program.
ConnectionSetUp libatspisConnectionSetUp()
{
    auto* found = reinterpret_cast<ConnectionSetUp>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    if (found == nullptr) {
        const char* why = dlerror();
        platform::log().error("[Accessibility] libatspi's connection set-up is not found: %{public}s",
                              why != nullptr ? why : "no such symbol");
    }
    return found;
}

} // namespace

// libatspi serves each application's own connection (the one it opens to an application that offers
// one) from the process's default main context, whatever atspi_set_main_context says. Here Qt's GUI
// thread runs that context: it would dispatch those connections beside the worker, and dispatch one
// the worker frees when its application quits. libatspi sets its connections up through this
// exported function, which the program exports again (see PlatformAccessibility in CMakeLists.txt),
// so that on a thread with a context of its own, the worker, the default context means that one.
// Elsewhere (a GTK bridge loaded into the GUI thread) the context asked for is kept. Without a
// connection (libatspi passes none when it has no bus) or without libatspi's own set-up it does
// nothing: libdbus ends the process on a null connection.
void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context)
{
    static const ConnectionSetUp libatspis = libatspisConnectionSetUp();
    if (libatspis == nullptr || connection == nullptr) {
        return;
    }
    GMainContext* own = g_main_context_get_thread_default();
    const bool meansDefault = context == nullptr || context == g_main_context_default();
    libatspis(connection, meansDefault && own != nullptr ? own : context);
}

namespace platform {

namespace {

// Set once libatspi is initialised, by the worker; it cannot be initialised twice in a process.
std::atomic<bool> initialised{false};

// The start of libatspi under way on the worker, and who waits for its answer.
struct Asking {
    std::mutex mutex;
    bool underWay = false;
    std::vector<std::function<void(AccessibilityTrust)>> waiting;
};

Asking& asking()
{
    // Never destroyed, as the worker: an ask may still be under way at the process's end.
    static auto* state = new Asking;
    return *state;
}

// Observers of focus changes by process; touched on the worker thread only.
struct FocusObservers {
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::pair<pid_t, std::function<void()>>> byId;
};

FocusObservers& focusObservers()
{
    // Never destroyed, as the worker that may still announce a focus at the process's end.
    static auto* observers = new FocusObservers;
    return *observers;
}

// libatspi's tree, and where the focus is in it, for the whole process; worker thread only.
AtspiTree tree;

FocusFinder<AtspiTree>& focusFinder()
{
    // Never destroyed: it holds libatspi references, which only the worker thread may release.
    static auto* finder = new FocusFinder<AtspiTree>(tree, getpid());
    return *finder;
}

// Notes that `source` gained the focus and tells the observers of the process that owns it. Runs
// from an idle source, outside libatspi's event dispatch: asking for the process inside it could
// deadlock.
void announceFocus(AtspiAccessible* source)
{
    const auto pid = focusFinder().focusGained(AtspiTree::retain(source));
    if (!pid) {
        return;
    }
    // What a selection read at the next press starts from.
    log().info("[Accessibility] Focus gained in process %{public}d", static_cast<int>(*pid));
    std::vector<std::function<void()>> handlers;
    for (const auto& [id, observer] : focusObservers().byId) {
        if (observer.first == *pid) {
            handlers.push_back(observer.second);
        }
    }
    for (const auto& handler : handlers) {
        handler();
    }
}

void handleEvent(AtspiEvent* event, void* worker)
{
    // Only gains: the losses a key grab of ours causes must not make the last focused element forgotten.
    const bool gainedFocus = event->type != nullptr && std::strcmp(event->type, "object:state-changed:focused") == 0 &&
                             event->detail1 != 0 && event->source != nullptr;
    if (gainedFocus) {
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

// Initialises libatspi once its own connection to the accessibility bus is registered. False, with
// the reason in `whyNot`, when libatspi has no connection: libatspi is then left uninitialised, to try
// again at the next use. atspi_init() alone would count libatspi as initialised for good without a
// connection, and the next use of libatspi would end the process; its registration fails when the
// bus does not answer in time, as at a login while the desktop starts the bus, which is what a
// bus that answered the probe just before most likely did.
bool initialiseLibatspi(BusRefusal& whyNot)
{
    if (atspi_get_a11y_bus() == nullptr) {
        whyNot = {.reason = "libatspi could not connect to the accessibility bus and register there",
                  .unanswered = true};
        return false;
    }
    if (atspi_init() > 1) {
        // The connection ended in between; atspi_exit() lets the next atspi_init() start afresh.
        atspi_exit();
        whyNot = {.reason = "libatspi's connection to the accessibility bus ended", .unanswered = false};
        return false;
    }
    return true;
}

// Initialises libatspi, when not yet done: probes the bus first, attaches libatspi to the worker and
// listens for the events that keep its cache current. Untrusted, said in the log, when the bus is not
// there or refused; busNotAnswering, said as well, when it did not answer in time. Worker thread only.
AccessibilityTrust ensureInitialised(AtspiWorker& worker, std::chrono::milliseconds callTimeLimit)
{
    if (initialised.load()) {
        return AccessibilityTrust::trusted;
    }
    BusRefusal whyNot;
    if (!AtspiBusProbe::accessibilityBusAddress(whyNot) || !initialiseLibatspi(whyNot)) {
        log().info("[Accessibility] not available: %{public}s", whyNot.reason);
        return whyNot.unanswered ? AccessibilityTrust::busNotAnswering : AccessibilityTrust::untrusted;
    }
    atspi_set_main_context(worker.context());
    atspi_set_timeout(static_cast<gint>(callTimeLimit.count()), static_cast<gint>(callTimeLimit.count()));
    listenForCacheEvents(worker);
    initialised.store(true);
    // What has the focus now: no event tells of a focus gained before we listened.
    focusFinder().focused();
    return AccessibilityTrust::trusted;
}

// Starts libatspi on the worker, unless a start is under way there, and calls `answer` (when given)
// on the worker with what that start found once it ends. Any thread.
void ask(AtspiWorker& worker, std::chrono::milliseconds callTimeLimit, std::function<void(AccessibilityTrust)> answer)
{
    Asking& state = asking();
    {
        const std::lock_guard lock(state.mutex);
        if (answer) {
            state.waiting.push_back(std::move(answer));
        }
        if (state.underWay) {
            return;
        }
        state.underWay = true;
    }
    worker.post([&worker, callTimeLimit, &state] {
        const AccessibilityTrust trust = ensureInitialised(worker, callTimeLimit);
        std::vector<std::function<void(AccessibilityTrust)>> waiting;
        {
            const std::lock_guard lock(state.mutex);
            waiting.swap(state.waiting);
            state.underWay = false;
        }
        for (const auto& waiter : waiting) {
            waiter(trust);
        }
    });
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds callTimeLimit)
    : worker_(AtspiWorker::shared()), callTimeLimit_(callTimeLimit)
{
}

bool AtspiAccessibility::isProcessTrusted()
{
    if (initialised.load()) {
        return true;
    }
    ask(worker_, callTimeLimit_, {});
    return false;
}

Task<AccessibilityTrust> AtspiAccessibility::trustAnswered()
{
    if (initialised.load()) {
        co_return AccessibilityTrust::trusted;
    }
    auto start = [&worker = worker_, limit = callTimeLimit_](Continuation<AccessibilityTrust> next) {
        ask(worker, limit, [next](AccessibilityTrust trust) { next.resume(trust); });
    };
    co_return co_await withContinuation<AccessibilityTrust>(std::move(start));
}

Task<AccessibilityTrust> AtspiAccessibility::requestTrust()
{
    auto start = [&worker = worker_, limit = callTimeLimit_](Continuation<AccessibilityTrust> next) {
        worker.post([&worker, limit, next] {
            if (!AtspiBusProbe::enableAccessibility()) {
                log().notice("[Accessibility] the session bus did not take the request to switch accessibility on");
            }
            ask(worker, limit, [next](AccessibilityTrust trust) { next.resume(trust); });
        });
    };
    co_return co_await withContinuation<AccessibilityTrust>(std::move(start));
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElement()
{
    if (!isProcessTrusted()) {
        return nullptr;
    }
    return worker_.call([this] { return elementOf(focusFinder().focused()); });
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::lastFocusedElement(pid_t pid)
{
    if (!isProcessTrusted()) {
        return nullptr;
    }
    return worker_.call([this, pid] { return elementOf(focusFinder().lastFocusedIn(pid)); });
}

EventMonitorToken AtspiAccessibility::observeFocusChanges(pid_t pid, std::function<void()> handler)
{
    if (!isProcessTrusted()) {
        return {};
    }
    return worker_.call([this, pid, &handler] {
        auto& observers = focusObservers();
        const std::uint64_t id = observers.nextId++;
        observers.byId.emplace(id, std::pair(pid, std::move(handler)));
        return EventMonitorToken([&worker = worker_, id] { worker.call([id] { focusObservers().byId.erase(id); }); });
    });
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::elementOf(const AtspiTree::Node& node)
{
    return node ? std::make_shared<AtspiElement>(worker_, node.get()) : nullptr;
}

} // namespace platform
