/*
 * Checks how a window's class decides the keystroke that pastes into it, and whether that
 * keystroke takes the primary selection instead of the clipboard. Both answers come from static
 * lookups on an optional class name, so one table of rows covers them without a display.
 */
#include "Platform/AppKit/PasteChord.hpp"

#include <gtest/gtest.h>

using platform::KeyChord;
using platform::ModifierFlags;

TEST(PasteChordTests, XtermLikeTerminalsGetShiftInsertOtherTerminalsControlShiftVAndEverythingElseControlV)
{
    const KeyChord controlV{.key = "v", .modifiers = ModifierFlags::control};
    const KeyChord controlShiftV{.key = "v", .modifiers = ModifierFlags::control | ModifierFlags::shift};
    const KeyChord shiftInsert{.key = "Insert", .modifiers = ModifierFlags::shift};
    const struct {
        std::optional<std::string> windowClass;
        KeyChord chord;
        // True just where the chord is Shift+Insert, which xterm and urxvt answer with the primary
        // selection: text put on the clipboard alone would not be what they insert.
        bool primary;
        const char* reason;
    } cases[] = {
        {"XTerm", shiftInsert, true, "xterm binds no Control+Shift+V: the shell would get ^V"},
        {"URxvt", shiftInsert, true, "urxvt neither"},
        {"Gnome-terminal", controlShiftV, false, "a VTE terminal's X class"},
        {"Sakura", controlShiftV, false, "another VTE terminal"},
        {"st-256color", controlV, false, "a terminal nobody listed is taken for an ordinary window"},
        {"kitty", controlShiftV, false, "lower-case class"},
        {"KONSOLE", controlShiftV, false, "classes compare without case"},
        {"firefox", controlV, false, "a browser"},
        {"org.gnome.TextEditor", controlV, false, "an editor with a reverse-DNS class"},
        {"XTermish", controlV, false, "only whole class names match"},
        {std::nullopt, controlV, false, "a window without a class"},
    };
    for (const auto& row : cases) {
        // The reason names the failing row, as the rows share these two lines.
        EXPECT_EQ(platform::PasteChord::forWindowClass(row.windowClass), row.chord) << row.reason;
        EXPECT_EQ(platform::PasteChord::pastesPrimary(row.windowClass), row.primary) << row.reason;
    }
}
