/*
 * Reads one libatspi accessible's process, role and text, running each libatspi query on the
 * shared worker thread through worker_.call() and handing the result back to the caller. The
 * object holds one reference to its accessible from construction to destruction. Errors pass
 * through failed(), which frees them, and the reads then turn them into none, an empty name or
 * false.
 */
#include "Platform/Accessibility/AtspiElement.hpp"

#include "Platform/Accessibility/AtspiWorker.hpp"

#include <atspi/atspi.h>

namespace platform {

namespace {

// Frees a GError a libatspi call may leave; true when there was one.
bool failed(GError*& error)
{
    if (error == nullptr) {
        return false;
    }
    g_error_free(error);
    // Cleared so the caller can pass the same variable to its next call, as selectedText() does;
    // GLib expects it to be null on entry.
    error = nullptr;
    return true;
}

// The text between two offsets; none when it cannot be read.
std::optional<std::string> textBetween(AtspiText* text, gint start, gint end)
{
    GError* error = nullptr;
    gchar* chars = atspi_text_get_text(text, start, end, &error);
    if (failed(error) || chars == nullptr) {
        return std::nullopt;
    }
    std::string result(chars);
    g_free(chars);
    return result;
}

} // namespace

// Takes a reference of its own, so the caller may drop the node it got the pointer from.
AtspiElement::AtspiElement(AtspiWorker& worker, AtspiAccessible* accessible)
    : worker_(worker), accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible)))
{
}

AtspiElement::~AtspiElement()
{
    // Posted rather than called, so destruction does not wait for the worker. The pointer is
    // captured by value because this object is gone by the time the task runs.
    worker_.post([accessible = accessible_] { g_object_unref(accessible); });
}

std::optional<pid_t> AtspiElement::processIdentifier() const
{
    return worker_.call([this]() -> std::optional<pid_t> {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible_, &error);
        // Zero is no application's process, so it counts as unknown too.
        if (failed(error) || pid == 0) {
            return std::nullopt;
        }
        return static_cast<pid_t>(pid);
    });
}

std::string AtspiElement::role() const
{
    return worker_.call([this] {
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_role_name(accessible_, &error);
        if (failed(error) || name == nullptr) {
            return std::string();
        }
        std::string role(name);
        g_free(name);
        return role;
    });
}

bool AtspiElement::isSecureTextField() const
{
    return worker_.call([this] {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(accessible_, &error);
        // Compares the role's number, not the name role() returns.
        return !failed(error) && role == ATSPI_ROLE_PASSWORD_TEXT;
    });
}

std::optional<std::string> AtspiElement::selectedText() const
{
    return worker_.call([this]() -> std::optional<std::string> {
        AtspiText* text = atspi_accessible_get_text_iface(accessible_);
        if (text == nullptr) {
            return std::nullopt;
        }
        GError* error = nullptr;
        std::optional<std::string> selection;
        const gint count = atspi_text_get_n_selections(text, &error);
        // A failed count leaves `selection` as none; a count of zero leaves it as empty text.
        if (!failed(error)) {
            selection = std::string();
            if (count > 0) {
                // Only the first selection is read, even when the element has several. In "hello
                // world", offsets 6 and 11 give "world", the end being exclusive.
                AtspiRange* range = atspi_text_get_selection(text, 0, &error);
                selection = failed(error) || range == nullptr
                                ? std::nullopt
                                : textBetween(text, range->start_offset, range->end_offset);
                if (range != nullptr) {
                    g_free(range);
                }
            }
        }
        // The text interface came with its own reference, which is given back on success and
        // failure alike.
        g_object_unref(text);
        return selection;
    });
}

std::optional<std::string> AtspiElement::value() const
{
    return worker_.call([this]() -> std::optional<std::string> {
        AtspiText* text = atspi_accessible_get_text_iface(accessible_);
        if (text == nullptr) {
            return std::nullopt;
        }
        GError* error = nullptr;
        // Counts characters, the unit of the text offsets, not bytes: "café" gives 4, though it
        // takes 5 bytes in UTF-8.
        const gint length = atspi_text_get_character_count(text, &error);
        std::optional<std::string> whole = failed(error) ? std::nullopt : textBetween(text, 0, length);
        g_object_unref(text);
        return whole;
    });
}

bool AtspiElement::isSameElement(const AccessibleElement& other) const
{
    // libatspi keeps one object per remote element, so identity is pointer identity.
    const auto* element = dynamic_cast<const AtspiElement*>(&other);
    // Both elements hold a reference, so neither address can have been reused for another object.
    // No application is asked, hence no trip to the worker.
    return element != nullptr && element->accessible_ == accessible_;
}

} // namespace platform
