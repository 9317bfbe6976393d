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

// What the profiles screen shows beside a stored rule: the window class it matches here, or none.
TEST(ApplicationWindowClassesTest, EachRuleNamesTheWindowClassItMatchesHere)
{
    struct Case {
        const char* why;
        std::string rule;
        std::optional<std::string_view> windowClass;
    };
    const Case cases[] = {
        {"a bundle identifier with an application here", "com.tinyspeck.slackmacgap", "Slack"},
        {"two bundle identifiers of one application", "ru.keepcoder.Telegram", "TelegramDesktop"},
        {"an application of the other platform only", "com.apple.MobileSMS", std::nullopt},
        {"an application with no build here", "net.whatsapp.WhatsApp", std::nullopt},
        {"a rule written as a window class matches that class", "Code", "Code"},
        {"an empty rule matches nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ApplicationWindowClasses::forRule(c.rule), c.windowClass);
        // Whatever is shown is what the rule resolves: the class shown finds the rule's profile.
        if (c.windowClass) {
            EXPECT_TRUE(ApplicationWindowClasses::matches(c.rule, *c.windowClass));
        }
    }
}

} // namespace
} // namespace tarnwell
