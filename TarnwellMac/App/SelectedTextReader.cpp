#include "TarnwellMac/App/SelectedTextReader.hpp"

namespace tarnwell {

SelectedTextReader::SelectedTextReader(platform::Accessibility& accessibility, platform::Workspace& workspace)
    : accessibility_(accessibility), workspace_(workspace)
{
}

std::optional<std::string> SelectedTextReader::getSelectedText() const
{
    const auto element = elementTheUserIsIn();
    if (!element) {
        log_.info("[Dictation] getSelectedText: no focused element (accessibility is off, or no application on the "
                  "accessibility bus has had the focus) — no selection");
        return std::nullopt;
    }
    const auto pid = element->processIdentifier();
    if (!pid) {
        log_.info("[Dictation] getSelectedText: the focused element's process cannot be read — no selection");
        return std::nullopt;
    }
    const auto frontmost = workspace_.frontmostApplication();
    const pid_t frontmostPid = frontmost ? frontmost->processIdentifier : 0;
    if (*pid != frontmostPid) {
        log_.notice(
            "[Dictation] getSelectedText: focused pid %{public}d != frontmost pid %{public}d — skipping selection",
            static_cast<int>(*pid), static_cast<int>(frontmostPid));
        return std::nullopt;
    }
    if (element->isSecureTextField()) {
        log_.notice("[Dictation] getSelectedText: focused element is a secure text field — refusing selection");
        return std::nullopt;
    }
    auto selection = element->selectedText();
    if (!selection) {
        log_.info("[Dictation] getSelectedText: the focused element (role %{public}s) has no readable text — no "
                  "selection",
                  element->role());
        return std::nullopt;
    }
    if (selection->empty()) {
        log_.info("[Dictation] getSelectedText: nothing is selected in the focused element");
        return std::nullopt;
    }
    return selection;
}

std::shared_ptr<platform::AccessibleElement> SelectedTextReader::elementTheUserIsIn() const
{
    if (auto focused = accessibility_.focusedElement()) {
        return focused;
    }
    // Our own hotkey's grab has taken the focused state away while the keys are held.
    return accessibility_.lastFocusedElement();
}

} // namespace tarnwell
