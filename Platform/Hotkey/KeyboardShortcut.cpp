/*
 * Writes a shortcut as text in two forms and reads one of them back. description() and label()
 * share withModifiers() and differ in the key's spelling: the keysym name for storing, the printed
 * character for people. Only the first form is for parse(): the label of Super with the plus key
 * is "Super++", whose last part is empty and is refused.
 */
#include "Platform/Hotkey/KeyboardShortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform {
namespace {

struct KeyLabel {
    std::string_view keysym;
    std::string_view label;
};

// The keysym names of the printable ASCII keys that are not letters or digits.
constexpr std::array<KeyLabel, 33> keyLabels{{
    {"space", "Space"},    {"exclam", "!"},       {"quotedbl", "\""},    {"numbersign", "#"},  {"dollar", "$"},
    {"percent", "%"},      {"ampersand", "&"},    {"apostrophe", "'"},   {"parenleft", "("},   {"parenright", ")"},
    {"asterisk", "*"},     {"plus", "+"},         {"comma", ","},        {"minus", "-"},       {"period", "."},
    {"slash", "/"},        {"colon", ":"},        {"semicolon", ";"},    {"less", "<"},        {"equal", "="},
    {"greater", ">"},      {"question", "?"},     {"at", "@"},           {"bracketleft", "["}, {"backslash", "\\"},
    {"bracketright", "]"}, {"asciicircum", "^"},  {"underscore", "_"},   {"grave", "`"},       {"braceleft", "{"},
    {"bar", "|"},          {"braceright", "}"},   {"asciitilde", "~"},
}};

std::string keyLabel(const std::string& keysym)
{
    // The cast matters: the character functions are undefined for a negative char. Digits and
    // names such as "F5" miss both this test and the table and come back unchanged.
    if (keysym.size() == 1 && std::isalpha(static_cast<unsigned char>(keysym[0]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(keysym[0]))));
    }
    const auto known = std::ranges::find(keyLabels, keysym, &KeyLabel::keysym);
    return known == keyLabels.end() ? keysym : std::string(known->label);
}

std::string withModifiers(ModifierFlags modifiers, const std::string& key)
{
    std::string text = describe(modifiers);
    // Without modifiers there is no separator, so the text is "F5" and not "+F5".
    if (!text.empty()) {
        text += '+';
    }
    return text + key;
}

} // namespace

std::string KeyboardShortcut::description() const
{
    return withModifiers(modifiers, key);
}

std::string KeyboardShortcut::label() const
{
    return withModifiers(modifiers, keyLabel(key));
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
    // The condition does not change inside the loop: a text without '+' skips it, and otherwise a
    // return or the break ends it. "Super+period" leaves rest as "Super", where no further '+' is
    // found, so one round sets the flag and stops.
    while (lastSeparator != std::string_view::npos) {
        const std::size_t separator = rest.find('+');
        const std::string_view name = rest.substr(0, separator);
        const auto flag = modifierNamed(name);
        if (!flag) {
            return std::nullopt;
        }
        // A modifier named twice sets the same bit again and does no harm.
        shortcut.modifiers = shortcut.modifiers | *flag;
        if (separator == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(separator + 1);
    }
    return shortcut;
}

} // namespace platform
