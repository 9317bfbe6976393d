/*
 * Watches the X root window for changes of the active window and the client list, and posts them,
 * along with the start of the screen saver, as workspace notifications. The constructor subscribes
 * and fills clients_; from then on handle turns events into posts or a refresh of that map. The X
 * queries run on the loop's thread, which frontmostApplication reaches through loop_.call, so
 * clients_ needs no lock. Windows are described while they are open, because their properties can
 * no longer be read once they are gone.
 */
#include "Platform/AppKit/X11Workspace.hpp"

#include "Platform/Runtime/SystemClock.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace platform {

// loop_ is declared last in the class, so the members that handle uses exist before the loop can
// call it, and the loop is destroyed before they are.
X11Workspace::X11Workspace(const std::optional<std::string>& displayName)
    : connection_(displayName), loop_(connection_, SystemClock::shared(), [this](XEvent& event) { handle(event); })
{
    loop_.call([this] {
        int event = 0;
        int error = 0;
        hasXRes_ = XResQueryExtension(connection_.display(), &event, &error) == True;
        if (XScreenSaverQueryExtension(connection_.display(), &event, &error) == True) {
            // The server assigns extension event numbers at run time, so the base is kept for
            // handle to compare with. Without the extension it stays -1 and handle skips the
            // check.
            screenSaverEventBase_ = event;
            XScreenSaverSelectInput(connection_.display(), connection_.root(), ScreenSaverNotifyMask);
        }
        // Selected before the list is read, so that a window opening or closing in between arrives
        // as an event and is not missed.
        XSelectInput(connection_.display(), connection_.root(), PropertyChangeMask);
        refreshClients(false);
        XFlush(connection_.display());
    });
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    return loop_.call([this] { return readFrontmost(); });
}

void X11Workspace::handle(const XEvent& event)
{
    if (event.type == PropertyNotify && event.xproperty.window == connection_.root()) {
        if (event.xproperty.atom == connection_.atom("_NET_ACTIVE_WINDOW")) {
            // The event says only that the property changed, so the application is read afresh;
            // the post carries none when none can be found.
            center_.post(std::string(didActivateApplicationNotification), readFrontmost());
        } else if (event.xproperty.atom == connection_.atom("_NET_CLIENT_LIST")) {
            refreshClients(true);
        }
    } else if (screenSaverEventBase_ >= 0 && event.type == screenSaverEventBase_ + ScreenSaverNotify &&
               reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn) {
        // The same event type also reports the saver ending or cycling, which posts nothing.
        center_.post(std::string(screensDidSleepNotification));
    }
}

// An unset or malformed property gives an empty list, which refreshClients takes to mean that the
// known windows have all gone.
std::vector<Window> X11Workspace::clientList()
{
    const auto list = connection_.property(connection_.root(), connection_.atom("_NET_CLIENT_LIST"));
    if (!list || list->format != 32) {
        return {};
    }
    // Xlib hands over 32-bit property items as C longs, which take 8 bytes each on 64-bit Linux,
    // so the data cannot be read as 32-bit integers.
    const auto* windows = reinterpret_cast<const long*>(list->data.data());
    return {windows, windows + list->items};
}

// Brings clients_ in line with the current list, then works out which processes have no window
// left. If pid 500 shows two windows, closing one posts nothing, and closing both in one update
// posts once.
void X11Workspace::refreshClients(bool announce)
{
    const std::vector<Window> now = clientList();
    std::vector<RunningApplication> gone;
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (std::find(now.begin(), now.end(), client->first) == now.end()) {
            gone.push_back(client->second);
            client = clients_.erase(client);
        } else {
            ++client;
        }
    }
    for (const Window window : now) {
        if (!clients_.contains(window)) {
            // A window that closes before it can be described stays out of clients_; one still
            // listed is tried again at the next refresh.
            if (auto application = describe(window)) {
                clients_.emplace(window, std::move(*application));
            }
        }
    }
    std::set<pid_t> stillShowing;
    for (const auto& [window, application] : clients_) {
        stillShowing.insert(application.processIdentifier);
    }
    std::set<pid_t> announced;
    for (const auto& application : gone) {
        const pid_t pid = application.processIdentifier;
        // A pid of 0 means the process is unknown, so whether it has other windows cannot be told.
        if (announce && pid != 0 && !stillShowing.contains(pid) && announced.insert(pid).second) {
            center_.post(std::string(didTerminateApplicationNotification), application);
        }
    }
}

std::optional<RunningApplication> X11Workspace::readFrontmost()
{
    const Window active = activeWindow();
    if (active == None) {
        return std::nullopt;
    }
    // The active window may be an inner one without a class, hence the climb. When that finds
    // nothing, describe gets None and returns no application.
    return describe(applicationWindow(active));
}

// With A named active and B focused, the result is B if the client list has B, else A.
Window X11Workspace::activeWindow()
{
    const Window focused = focusedClient_.focusedApplicationWindow();
    const Window named = namedActiveWindow();
    // No window manager, or one between two windows: where the keys go. The manager names a window
    // active only once it has seen the focus arrive, which on a busy machine comes after the
    // application there showed it and told the accessibility bus: a client of its own with the
    // focus is already the one the user works in.
    if (named == None || (focused != None && std::ranges::count(clientList(), focused) > 0)) {
        return focused;
    }
    return named;
}

Window X11Workspace::namedActiveWindow()
{
    if (const auto active = connection_.property(connection_.root(), connection_.atom("_NET_ACTIVE_WINDOW"));
        active && active->format == 32 && active->items == 1) {
        return static_cast<Window>(*reinterpret_cast<const long*>(active->data.data()));
    }
    return None;
}

Window X11Workspace::applicationWindow(Window window)
{
    Display* display = connection_.display();
    // A window can be destroyed between two of these requests, and an X error that nothing handles
    // ends the process by default.
    X11ErrorTrap trap(display);
    while (window != None && window != connection_.root()) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            XFree(hint.res_name);
            XFree(hint.res_class);
            return window;
        }
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
            break;
        }
        if (children != nullptr) {
            XFree(children);
        }
        window = parent;
    }
    // Reaching the root means no window on the way had a class. After a failed tree query this is
    // the window reached so far, which describe then checks for itself.
    return window == connection_.root() ? None : window;
}

std::optional<RunningApplication> X11Workspace::describe(Window window)
{
    if (window == None) {
        return std::nullopt;
    }
    X11ErrorTrap trap(connection_.display());
    RunningApplication application{.window = window};
    XClassHint hint{};
    if (XGetClassHint(connection_.display(), window, &hint) != 0) {
        if (hint.res_class != nullptr && hint.res_class[0] != '\0') {
            application.bundleIdentifier = std::string(hint.res_class);
        }
        application.localizedName = hint.res_name != nullptr ? hint.res_name : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    // The title is preferred as the name; the instance name from the class hint remains only for
    // windows without one.
    if (const std::string title = titleOf(window); !title.empty()) {
        application.localizedName = title;
    }
    application.processIdentifier = processOf(window);
    // X errors arrive after the requests that caused them, so the trap is synced before its result
    // counts; a half-filled description is dropped.
    if (trap.sync() != 0) {
        return std::nullopt; // the window went away meanwhile
    }
    return application;
}

// Prefers the pid the client states about itself and asks the server only without one. The result
// is 0 when neither source knows.
pid_t X11Workspace::processOf(Window window)
{
    if (const auto pid = connection_.property(window, connection_.atom("_NET_WM_PID"));
        pid && pid->format == 32 && pid->items == 1) {
        return static_cast<pid_t>(*reinterpret_cast<const long*>(pid->data.data()));
    }
    if (!hasXRes_) {
        return 0;
    }
    // The X-Resource extension knows the process of the connection that made the window.
    XResClientIdSpec query{.client = window, .mask = XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    pid_t pid = 0;
    if (XResQueryClientIds(connection_.display(), 1, &query, &count, &values) == Success) {
        // An entry that holds no pid yields -1, so the search goes on to the first positive value.
        for (long i = 0; i < count && pid <= 0; ++i) {
            pid = XResGetClientPid(&values[i]);
        }
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : 0;
}

std::string X11Workspace::titleOf(Window window)
{
    if (const auto name = connection_.property(window, connection_.atom("_NET_WM_NAME"));
        name && name->format == 8 && !name->data.empty()) {
        return {name->data.begin(), name->data.end()};
    }
    XTextProperty text{};
    if (XGetWMName(connection_.display(), window, &text) == 0 || text.value == nullptr) {
        return {};
    }
    std::string title;
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted, and the text is still
    // usable; only negative values are failures.
    if (Xutf8TextPropertyToTextList(connection_.display(), &text, &list, &count) >= Success && count > 0) {
        title = list[0];
        XFreeStringList(list);
    }
    XFree(text.value);
    return title;
}

} // namespace platform
