#include "Platform/Hotkey/KeyboardShortcut.hpp"

namespace platform {

std::string KeyboardShortcut::description() const
{
    std::string text = describe(modifiers);
    if (!text.empty()) {
        text += '+';
    }
    return text + key;
}

std::optional<KeyboardShortcut> KeyboardShortcut::parse(std::string_view text)
{
    KeyboardShortcut shortcut;
    // The key is the last part; it may itself be "plus" but never contains '+'.
    const std::size_t lastSeparator = text.rfind('+');
    const std::string_view key = lastSeparator == std::string_view::npos ? text : text.substr(lastSeparator + 1);
    if (key.empty()) {
        return std::nullopt;
    }
    shortcut.key = std::string(key);
    std::string_view rest =
        lastSeparator == std::string_view::npos ? std::string_view{} : text.substr(0, lastSeparator);
    while (lastSeparator != std::string_view::npos) {
        const std::size_t separator = rest.find('+');
        const std::string_view name = rest.substr(0, separator);
        const auto flag = modifierNamed(name);
        if (!flag) {
            return std::nullopt;
        }
        shortcut.modifiers = shortcut.modifiers | *flag;
        if (separator == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(separator + 1);
    }
    return shortcut;
}

} // namespace platform
