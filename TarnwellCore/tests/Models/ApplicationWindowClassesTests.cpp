#include "TarnwellCore/Models/ApplicationWindowClasses.hpp"
#include "TarnwellCore/Models/Profile.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// The frontmost application on this desktop is its window class: the built-in profiles, whose
// rules name applications by bundle identifier, must still find the applications they name.
TEST(ApplicationWindowClassesTest, BuiltInProfilesResolveByWindowClass)
{
    struct Case {
        const char* why;
        std::optional<std::string> frontmost;
        std::string profile;
    };
    const Case cases[] = {
        {"Telegram Desktop's window is a chat", "TelegramDesktop", "chat"},
        {"Slack's window is a chat", "Slack", "chat"},
        {"window classes are compared without case", "Discord", "chat"},
        {"Obsidian takes notes", "obsidian", "notes"},
        {"the code editor's class is Code", "Code", "notes"},
        {"a rule written as a bundle identifier still matches itself", "com.apple.Notes", "notes"},
        {"an application no rule names gets the catch-all", "firefox", "default"},
        {"part of a class is not the class", "Cod", "default"},
        {"no window class gets the catch-all", std::nullopt, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Profile::resolve(Profile::builtInDefaults(), c.frontmost).id, c.profile);
    }
}

TEST(ApplicationWindowClassesTest, EveryMappedApplicationIsInABuiltInProfile)
{
    // A mapping no built-in rule uses would be a stale entry.
    for (const auto& mapping : ApplicationWindowClasses::known) {
        SCOPED_TRACE(std::string(mapping.bundleID));
        EXPECT_NE(Profile::resolve(Profile::builtInDefaults(), std::string(mapping.windowClass)).id, "default");
    }
    EXPECT_EQ(ApplicationWindowClasses::forBundleID("com.apple.MobileSMS"), std::nullopt);
}

} // namespace
} // namespace tarnwell
