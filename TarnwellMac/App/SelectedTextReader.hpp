#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarnwell {

// Reads the text selected in the frontmost application when a dictation starts (a selection turns
// the dictation into a voice edit). Called on the main thread.
class SelectedTextReader {
public:
    SelectedTextReader(platform::Accessibility& accessibility, platform::Workspace& workspace);

    // The selected text of the element the user is in, which belongs to the frontmost application:
    // its focused element in the active window or, when none is found there (our hotkey's grab takes
    // the focused state away while it is held), the element of it that last gained the focus, so
    // that another process's focus (a background program's hidden window) changes nothing. None,
    // with a log line saying why, when there is no frontmost application, when no element of it is
    // known or it cannot be read, when it is a password field (nothing of it is read), or when the
    // selection is empty.
    std::optional<std::string> getSelectedText() const;

private:
    std::shared_ptr<platform::AccessibleElement> elementTheUserIsIn(pid_t frontmost) const;

    platform::Accessibility& accessibility_;
    platform::Workspace& workspace_;
    platform::Logger log_{"com.tarnwell.core", "overlay"};
};

} // namespace tarnwell
