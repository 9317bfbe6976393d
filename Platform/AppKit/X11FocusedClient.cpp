/*
 * Decides whether two windows come from one client, the second being the focused application's
 * window. That window is found from the input focus by climbing the window tree to one with
 * WM_STATE or to the top level, and searching back down from there. A window can vanish between
 * two requests, so the focus walk and the X-Resource query each run under an X11ErrorTrap, whose
 * sync() turns a caught error into an empty result.
 */
#include "Platform/AppKit/X11FocusedClient.hpp"

#include <X11/extensions/XRes.h>

#include <memory>
#include <vector>

// Last: its macros would break the headers above. It gives the connection's resource mask.
#include <X11/Xlibint.h>

namespace platform {

namespace {

// The parent and children of `window`; none when it is gone.
struct Tree {
    Window parent = None;
    std::vector<Window> children;
};

std::optional<Tree> treeOf(Display* display, Window window)
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    // A window without children leaves this pointer null and the count 0: the vector is then empty
    // and nothing is freed.
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    return Tree{.parent = parent, .children = std::vector<Window>(children, children + count)};
}

} // namespace

X11FocusedClient::X11FocusedClient(X11Connection& connection)
    : connection_(connection), resourceMask_(connection.display()->resource_mask)
{
    int event = 0;
    int error = 0;
    // Fixed for the object's life, so both windows of a comparison are identified in the same way.
    namesClients_ = XResQueryExtension(connection_.display(), &event, &error) == True;
}

bool X11FocusedClient::belongsToFocusedApplication(Window window)
{
    const Window focused = focusedApplicationWindow();
    if (focused == None) {
        return false;
    }
    const auto reader = clientOf(window);
    // Two empty results would compare equal, so without the first test two windows that are both
    // gone would count as a match.
    return reader && reader == clientOf(focused);
}

Window X11FocusedClient::focusedApplicationWindow()
{
    X11ErrorTrap trap(connection_.display());
    const Window focused = focusedWindow();
    const Window application = focused != None ? applicationWindow(focused) : None;
    // The errors are read after the whole walk, so one caught on the way discards even a window
    // that was found.
    return trap.sync() == 0 ? application : None;
}

Window X11FocusedClient::focusedWindow()
{
    Display* display = connection_.display();
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    // Focused on the root, the keyboard goes to the window under the pointer as with PointerRoot.
    if (focus == PointerRoot || focus == connection_.root()) {
        Window root = None;
        int x = 0;
        int y = 0;
        unsigned mask = 0;
        // PointerRoot is a marker, not a window id. Cleared first, the variable stays None if the
        // query gives no answer, and applicationWindow() is not sent after the marker.
        focus = None;
        XQueryPointer(display, connection_.root(), &root, &focus, &x, &y, &x, &y, &mask);
    }
    return focus;
}

Window X11FocusedClient::applicationWindow(Window window)
{
    Display* display = connection_.display();
    // With a text field T in the application's window W in a frame F, focus on T climbs to W and
    // stops at its WM_STATE. Starting at F, the parent is already the root, so the search turns
    // inward and finds W.
    while (true) {
        if (hasState(window)) {
            return window;
        }
        const auto tree = treeOf(display, window);
        if (!tree) {
            return None;
        }
        if (tree->parent == connection_.root()) {
            // A window manager's frame holds the application's window; an unmanaged window is its own.
            const Window inside = stateInside(window);
            return inside != None ? inside : window;
        }
        window = tree->parent;
    }
}

Window X11FocusedClient::stateInside(Window window)
{
    const auto tree = treeOf(connection_.display(), window);
    if (!tree) {
        return None;
    }
    // The direct children are all checked before a subtree is entered, so a child with WM_STATE
    // wins over a deeper window under an earlier sibling. A child that has gone yields None and
    // the search moves on.
    for (const Window child : tree->children) {
        if (hasState(child)) {
            return child;
        }
    }
    for (const Window child : tree->children) {
        if (const Window found = stateInside(child); found != None) {
            return found;
        }
    }
    return None;
}

bool X11FocusedClient::hasState(Window window)
{
    return connection_.property(window, connection_.atom("WM_STATE")).has_value();
}

std::optional<XID> X11FocusedClient::clientOf(Window window)
{
    if (!namesClients_) {
        // Clears the bits the client chooses: with a mask of 0x1fffff, window 0x3a00007 gives
        // 0x3a00000. No request is sent, so a window that is gone still gets an answer here.
        return window & ~resourceMask_;
    }
    XResClientIdSpec query{.client = window, .mask = XRES_CLIENT_ID_XID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::optional<XID> client;
    X11ErrorTrap trap(connection_.display());
    if (XResQueryClientIds(connection_.display(), 1, &query, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) {
                const auto& [identified, length, value] = values[i];
                client = identified.client;
            }
        }
        XResClientIdsDestroy(count, values);
    }
    return trap.sync() == 0 ? client : std::nullopt;
}

} // namespace platform
