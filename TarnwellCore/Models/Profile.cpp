/*
 * Holds the built-in profiles, picks the profile for an application and converts format modes to
 * and from text. Selection tries the match rules first and then three fallbacks, so it yields a
 * profile even from an empty list.
 */
#include "TarnwellCore/Models/Profile.hpp"

#include "TarnwellCore/Models/ApplicationWindowClasses.hpp"

#include <algorithm>

namespace tarnwell {
namespace {

constexpr std::string_view defaultProfileID = "default";

std::vector<Profile> makeBuiltInDefaults()
{
    return {
        Profile{
            .id = "default",
            .name = "Default",
            .formatMode = Profile::FormatMode::structured,
            .matchRules = {},
        },
        Profile{
            .id = "chat",
            .name = "Chat",
            .formatMode = Profile::FormatMode::flat,
            .matchRules = {"org.telegram.desktop", "ru.keepcoder.Telegram", "com.tinyspeck.slackmacgap",
                           "com.apple.MobileSMS", "com.hnc.Discord", "net.whatsapp.WhatsApp"},
        },
        Profile{
            .id = "notes",
            .name = "Notes",
            .formatMode = Profile::FormatMode::structured,
            .matchRules = {"com.apple.Notes", "md.obsidian", "net.shinyfrog.bear", "com.microsoft.VSCode",
                           "com.apple.dt.Xcode"},
        },
    };
}

} // namespace

const std::vector<Profile>& Profile::builtInDefaults()
{
    // Built once, on the first call; C++ makes this initialisation thread-safe, and the returned
    // reference stays valid until the program exits.
    static const std::vector<Profile> defaults = makeBuiltInDefaults();
    return defaults;
}

Profile Profile::resolve(const std::vector<Profile>& profiles, const std::optional<std::string>& bundleID)
{
    if (bundleID) {
        // List order decides: when two profiles hold a matching rule, the earlier one wins,
        // whatever the position of the rule inside it.
        const auto matching = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& profile) {
            return std::any_of(profile.matchRules.begin(), profile.matchRules.end(), [&](const std::string& rule) {
                return ApplicationWindowClasses::matches(rule, *bundleID);
            });
        });
        if (matching != profiles.end()) return *matching;
    }
    // Reached without an identifier or without a match. The id is compared, not the name, so a
    // renamed default profile still serves, wherever it stands in the list.
    const auto catchAll = std::find_if(profiles.begin(), profiles.end(),
                                       [](const Profile& profile) { return profile.id == defaultProfileID; });
    if (catchAll != profiles.end()) return *catchAll;
    // A list holding only "chat" therefore gives "chat" even for an application it has no rule
    // for.
    if (!profiles.empty()) return profiles.front();
    // This last resort is flat, unlike the built-in "default" profile, which is structured.
    return Profile{
        .id = std::string(defaultProfileID),
        .name = "Default",
        .formatMode = FormatMode::flat,
        .matchRules = {},
    };
}

std::string to_string(Profile::FormatMode mode)
{
    switch (mode) {
    case Profile::FormatMode::flat:
        return "flat";
    case Profile::FormatMode::structured:
        return "structured";
    }
    return "flat";
}

std::optional<Profile::FormatMode> formatModeFromString(std::string_view text)
{
    // The comparison is exact: "Flat" gives nothing, which from_json turns into an exception.
    if (text == "flat") return Profile::FormatMode::flat;
    if (text == "structured") return Profile::FormatMode::structured;
    return std::nullopt;
}

} // namespace tarnwell
