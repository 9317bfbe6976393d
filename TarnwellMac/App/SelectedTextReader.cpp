#include "TarnwellMac/App/SelectedTextReader.hpp"

namespace tarnwell {

SelectedTextReader::SelectedTextReader(platform::Accessibility& accessibility, platform::Workspace& workspace)
    : accessibility_(accessibility), workspace_(workspace)
{
}

std::optional<std::string> SelectedTextReader::getSelectedText() const
{
    const auto frontmost = workspace_.frontmostApplication();
    if (!frontmost) {
        log_.info("[Dictation] getSelectedText: no frontmost application — no selection");
        return std::nullopt;
    }
    const auto element = elementTheUserIsIn(frontmost->processIdentifier);
    if (!element) {
        log_.info("[Dictation] getSelectedText: no element of the frontmost application (pid %{public}d) has had the "
                  "focus (accessibility is off, or it is not on the accessibility bus) — no selection",
                  static_cast<int>(frontmost->processIdentifier));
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

std::shared_ptr<platform::AccessibleElement> SelectedTextReader::elementTheUserIsIn(pid_t frontmost) const
{
    if (auto focused = accessibility_.focusedElement(); focused && focused->processIdentifier() == frontmost) {
        return focused;
    }
    // Our own hotkey's grab has taken the focused state away while the keys are held, or another
    // program announced a focus of its own (a clipboard manager's hidden window): the frontmost
    // application's keyboard focus is where it last announced it.
    return accessibility_.lastFocusedElement(frontmost);
}

} // namespace tarnwell
