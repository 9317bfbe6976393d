#include "Platform/AppKit/PasteChord.hpp"

#include <gtest/gtest.h>

using platform::KeyChord;
using platform::ModifierFlags;

TEST(PasteChordTests, TerminalsGetControlShiftVAndEverythingElseControlV)
{
    const KeyChord controlV{.key = "v", .modifiers = ModifierFlags::control};
    const KeyChord controlShiftV{.key = "v", .modifiers = ModifierFlags::control | ModifierFlags::shift};
    const struct {
        std::optional<std::string> windowClass;
        KeyChord chord;
        const char* reason;
    } cases[] = {
        {"XTerm", controlShiftV, "xterm"},
        {"Gnome-terminal", controlShiftV, "GNOME Terminal's X class"},
        {"kitty", controlShiftV, "lower-case class"},
        {"KONSOLE", controlShiftV, "classes compare without case"},
        {"firefox", controlV, "a browser"},
        {"org.gnome.TextEditor", controlV, "an editor with a reverse-DNS class"},
        {"XTermish", controlV, "only whole class names match"},
        {std::nullopt, controlV, "a window without a class"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::PasteChord::forWindowClass(row.windowClass), row.chord) << row.reason;
    }
}
