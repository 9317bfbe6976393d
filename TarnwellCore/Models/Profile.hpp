#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// A formatting profile, chosen per frontmost application by its bundle identifier.
struct Profile {
    enum class FormatMode {
        flat,       // paste the plain cleaned text
        structured, // paste the formatted variant where the clean-up produced one
    };

    std::string id; // "default" marks the catch-all profile
    std::string name;
    FormatMode formatMode = FormatMode::flat;
    std::vector<std::string> matchRules; // bundle identifiers, compared exactly

    friend bool operator==(const Profile&, const Profile&) = default;

    // "default" (structured), "chat" (flat) and "notes" (structured), in that order.
    static const std::vector<Profile>& builtInDefaults();

    // The first profile with a rule equal to `bundleID` (or naming the application whose window
    // class it is, ApplicationWindowClasses), else the first whose id is "default",
    // else the first profile, else a flat "default" profile with no rules.
    static Profile resolve(const std::vector<Profile>& profiles, const std::optional<std::string>& bundleID);
};

std::string to_string(Profile::FormatMode mode);
std::optional<Profile::FormatMode> formatModeFromString(std::string_view text);

// JSON object {"id", "name", "format_mode", "match_rules"}: all four written, all four required.
// A missing key, a wrong type or an unknown "format_mode" throws nlohmann::json::exception.
template <typename Json>
void to_json(Json& json, const Profile& profile)
{
    json = Json::object();
    json["id"] = profile.id;
    json["name"] = profile.name;
    json["format_mode"] = to_string(profile.formatMode);
    json["match_rules"] = profile.matchRules;
}

template <typename Json>
void from_json(const Json& json, Profile& profile)
{
    const auto mode = json.at("format_mode").template get<std::string>();
    const std::optional<Profile::FormatMode> formatMode = formatModeFromString(mode);
    if (!formatMode) {
        throw Json::type_error::create(302, "\"format_mode\" must be \"flat\" or \"structured\", not \"" + mode + "\"",
                                       &json);
    }
    profile = Profile{
        .id = json.at("id").template get<std::string>(),
        .name = json.at("name").template get<std::string>(),
        .formatMode = *formatMode,
        .matchRules = json.at("match_rules").template get<std::vector<std::string>>(),
    };
}

} // namespace tarnwell
