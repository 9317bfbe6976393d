/*
 * Answers questions about other applications' accessibility elements through libatspi, turning
 * each raw pointer it hands back into a node that releases its reference when the last copy goes.
 * A walk starts from the desktop, whose children are the applications, and goes down from there.
 * Failures come back as empty, missing or false, so a walk carries on past an element that has
 * vanished.
 */
#include "Platform/Accessibility/AtspiTree.hpp"

#include <atspi/atspi.h>

namespace platform {

namespace {

// A node that takes over the reference the caller was given.
AtspiTree::Node adopt(AtspiAccessible* accessible)
{
    return AtspiTree::Node(accessible, [](AtspiAccessible* owned) { g_object_unref(owned); });
}

// Whether `accessible` currently has `state`; false when it cannot be read.
bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    // The state set arrives with a reference of its own, which must be released after the test.
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) {
        return false;
    }
    const bool has = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return has;
}

} // namespace

AtspiTree::Node AtspiTree::retain(AtspiAccessible* accessible)
{
    // The caller's own reference stays untouched: the node releases only the one added here.
    return adopt(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
}

std::vector<AtspiTree::Node> AtspiTree::applications()
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        return {};
    }
    return children(adopt(desktop));
}

std::optional<pid_t> AtspiTree::processOf(const Node& element)
{
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(element.get(), &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

std::vector<AtspiTree::Node> AtspiTree::children(const Node& element)
{
    std::vector<Node> children;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(element.get(), &error);
    if (error != nullptr) {
        g_error_free(error);
        return children;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element.get(), i, &error);
        if (error != nullptr) {
            g_error_free(error);
            // GLib wants a null error going into each call; a stale pointer would also make the
            // next good child look unreadable.
            error = nullptr;
            continue;
        }
        if (child != nullptr) {
            children.push_back(adopt(child));
        }
    }
    return children;
}

bool AtspiTree::isActive(const Node& element)
{
    return hasState(element.get(), ATSPI_STATE_ACTIVE);
}

bool AtspiTree::isFocused(const Node& element)
{
    return hasState(element.get(), ATSPI_STATE_FOCUSED);
}

bool AtspiTree::isShowing(const Node& element)
{
    return hasState(element.get(), ATSPI_STATE_SHOWING);
}

} // namespace platform
