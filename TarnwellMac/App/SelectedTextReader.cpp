#include "TarnwellMac/App/SelectedTextReader.hpp"

namespace tarnwell {

SelectedTextReader::SelectedTextReader(platform::Accessibility& accessibility, platform::Workspace& workspace)
    : accessibility_(accessibility), workspace_(workspace)
{
}

std::optional<std::string> SelectedTextReader::getSelectedText() const
{
    const auto element = accessibility_.focusedElement();
    if (!element) {
        return std::nullopt;
    }
    const auto pid = element->processIdentifier();
    if (!pid) {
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
    if (!selection || selection->empty()) {
        return std::nullopt;
    }
    return selection;
}

} // namespace tarnwell
