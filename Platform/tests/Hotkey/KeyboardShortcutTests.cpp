/*
 * Checks the two text forms of a shortcut: the description, which can be parsed back, and the
 * label, which shows the key as the user knows it. Valid table rows are parsed, described and
 * parsed again, so different spellings must lead to the same value.
 */
#include "Platform/Hotkey/KeyboardShortcut.hpp"

#include <gtest/gtest.h>

using platform::KeyboardShortcut;
using platform::ModifierFlags;

TEST(KeyboardShortcutTests, DescriptionsParseBackAndMalformedTextIsRefused)
{
    const struct {
        const char* text;
        // An empty optional marks text that parse must refuse.
        std::optional<KeyboardShortcut> shortcut;
        const char* reason;
    } cases[] = {
        {"Super+period", KeyboardShortcut{"period", ModifierFlags::super}, "the default"},
        {"Super+Control+Alt+Shift+F5",
         KeyboardShortcut{"F5",
                          ModifierFlags::super | ModifierFlags::control | ModifierFlags::alt | ModifierFlags::shift},
         "every modifier"},
        {"space", KeyboardShortcut{"space", ModifierFlags::none}, "no modifier"},
        {"ctrl+cmd+plus", KeyboardShortcut{"plus", ModifierFlags::control | ModifierFlags::super}, "aliases, any case"},
        {"", std::nullopt, "empty"},
        {"Super+", std::nullopt, "no key"},
        {"+period", std::nullopt, "empty modifier"},
        {"Hyper+period", std::nullopt, "unknown modifier"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(KeyboardShortcut::parse(row.text), row.shortcut) << row.reason;
        if (row.shortcut) {
            // Starts from the shortcut, not from the row's text: "ctrl+cmd+plus" uses aliases, so
            // description need not return that spelling, only one that parses to the same value.
            EXPECT_EQ(KeyboardShortcut::parse(row.shortcut->description()), row.shortcut) << row.reason;
        }
    }
    // The round trip would accept any spelling that parse understands, so the exact text is pinned
    // here.
    EXPECT_EQ((KeyboardShortcut{"period", ModifierFlags::super}).description(), "Super+period");
}

TEST(KeyboardShortcutTests, LabelsNameTheKeyTheUserPresses)
{
    const struct {
        KeyboardShortcut shortcut;
        const char* label;
        const char* reason;
    } cases[] = {
        {{"period", ModifierFlags::super}, "Super+.", "punctuation reads as the character on the key"},
        {{"backslash", ModifierFlags::control}, "Control+\\", "also where the character is an escape"},
        {{"d", ModifierFlags::control | ModifierFlags::shift}, "Control+Shift+D", "letters as printed on keys"},
        {{"space", ModifierFlags::alt}, "Alt+Space", "space has no character to show"},
        {{"F5", ModifierFlags::super}, "Super+F5", "other keys keep their names"},
        {{"7", ModifierFlags::none}, "7", "digits as they are"},
    };
    for (const auto& row : cases) {
        // The label may differ from the description: the key period shows as "." here but stays
        // "period" there.
        EXPECT_EQ(row.shortcut.label(), row.label) << row.reason;
    }
}
