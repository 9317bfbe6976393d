#pragma once

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <optional>
#include <string>

namespace tarnwell {

// Reads the text selected in the frontmost application when a dictation starts (a selection turns
// the dictation into a voice edit). Called on the main thread.
class SelectedTextReader {
public:
    SelectedTextReader(platform::Accessibility& accessibility, platform::Workspace& workspace);

    // The focused element's selected text; none when there is no focused element or it cannot be
    // read, when it belongs to another process than the frontmost application, when it is a
    // password field (nothing of it is read), or when the selection is empty.
    std::optional<std::string> getSelectedText() const;

private:
    platform::Accessibility& accessibility_;
    platform::Workspace& workspace_;
    platform::Logger log_{"com.tarnwell.core", "overlay"};
};

} // namespace tarnwell
