#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// One element of another application's accessibility tree. Reads ask the application and are
// bounded in time; a read that fails or times out gives none.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // The process that owns the element.
    virtual std::optional<pid_t> processIdentifier() const = 0;
    // The role's name ("entry", "text", "password text"); empty when unreadable.
    virtual std::string role() const = 0;
    // A field whose text must never be read (password entry).
    virtual bool isSecureTextField() const = 0;
    // The selected text; an empty text when nothing is selected; none when the element has no
    // text or cannot be read.
    virtual std::optional<std::string> selectedText() const = 0;
    // The element's whole text; none when it has no text or cannot be read.
    virtual std::optional<std::string> value() const = 0;
    // Whether both name the same element of the same application.
    virtual bool isSameElement(const AccessibleElement& other) const = 0;
};

} // namespace platform
