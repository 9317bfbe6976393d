/*
 * Tests the built-in profiles, the choice of a profile for a frontmost application, and the JSON
 * form in which profiles are stored. Resolution walks the profiles in list order, so the order of
 * the built-in list is part of what is checked. JSON decoding is strict about the four known keys
 * and their types but tolerates additional keys. Whole profiles are compared by value, so a change
 * to one field shows up in these tests.
 */
#include "TarnwellCore/Models/Profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

using Mode = Profile::FormatMode;

// The id is copied rather than moved because the name is built from it afterwards; the rules are
// not read again and can be moved.
Profile profile(std::string id, std::vector<std::string> rules, Mode mode = Mode::flat)
{
    return Profile{.id = id, .name = "Name of " + id, .formatMode = mode, .matchRules = std::move(rules)};
}

TEST(ProfileTest, BuiltInDefaultsAreTheThreeProfilesInOrder)
{
    const std::vector<Profile>& defaults = Profile::builtInDefaults();
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_EQ(defaults[0],
              (Profile{.id = "default", .name = "Default", .formatMode = Mode::structured, .matchRules = {}}));
    EXPECT_EQ(defaults[1],
              (Profile{.id = "chat",
                       .name = "Chat",
                       .formatMode = Mode::flat,
                       .matchRules = {"org.telegram.desktop", "ru.keepcoder.Telegram", "com.tinyspeck.slackmacgap",
                                      "com.apple.MobileSMS", "com.hnc.Discord", "net.whatsapp.WhatsApp"}}));
    EXPECT_EQ(defaults[2], (Profile{.id = "notes",
                                    .name = "Notes",
                                    .formatMode = Mode::structured,
                                    .matchRules = {"com.apple.Notes", "md.obsidian", "net.shinyfrog.bear",
                                                   "com.microsoft.VSCode", "com.apple.dt.Xcode"}}));
    // Repeated calls return the same object, so a reference to the list stays usable and no new
    // list is built.
    EXPECT_EQ(&Profile::builtInDefaults(), &defaults);
}

struct ResolveCase {
    std::string name;
    std::vector<Profile> profiles;
    std::optional<std::string> bundleID;
    std::string expectedID;
};

TEST(ProfileTest, ResolvesByRulesThenDefaultThenFirst)
{
    const std::vector<Profile> builtIn = Profile::builtInDefaults();
    // Here "x" is claimed by both "a" and "b", so list order decides and "a" wins. "com.app" is
    // claimed only by "b", which stands after the default profile, so a matching rule has to beat
    // the default wherever it is placed.
    const std::vector<Profile> twoClaims = {profile("a", {"x"}), profile("default", {}),
                                            profile("b", {"com.app", "x"})};
    // Without a profile whose id is "default", an unmatched or absent identifier falls back to the
    // first entry, even though that entry's own rules do not match.
    const std::vector<Profile> noDefault = {profile("first", {"com.first"}), profile("second", {"com.app"})};
    // Rules are compared as whole strings here: "com.apple.notes" and "com.apple" both miss the
    // notes rules and reach the default. An empty identifier takes the same path as an unknown
    // one, since no built-in rule is empty.
    const std::vector<ResolveCase> cases = {
        {"chat rule", builtIn, "com.apple.MobileSMS", "chat"},
        {"notes rule", builtIn, "com.apple.Notes", "notes"},
        {"case-sensitive", builtIn, "com.apple.notes", "default"},
        {"no prefix match", builtIn, "com.apple", "default"},
        {"unknown app", builtIn, "org.example.editor", "default"},
        {"no bundle id", builtIn, std::nullopt, "default"},
        {"earlier profile wins", twoClaims, "x", "a"},
        {"later rule", twoClaims, "com.app", "b"},
        {"no default: first", noDefault, "com.other", "first"},
        {"no id ignores rules", noDefault, std::nullopt, "first"},
        {"empty id still matched", builtIn, "", "default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Profile::resolve(c.profiles, c.bundleID).id, c.expectedID) << c.name;
    }
    EXPECT_EQ(Profile::resolve(builtIn, "com.apple.MobileSMS").formatMode, Mode::flat);
}

TEST(ProfileTest, EmptyListResolvesToAFlatDefault)
{
    // With no profile to return, a default is made up. It has the same id and name as the built-in
    // default but is flat instead of structured, so the two are not equal.
    const Profile resolved = Profile::resolve({}, "com.apple.Notes");
    EXPECT_EQ(resolved, (Profile{.id = "default", .name = "Default", .formatMode = Mode::flat, .matchRules = {}}));
    EXPECT_EQ(Profile::resolve({}, std::nullopt), resolved);
}

TEST(ProfileTest, RoundTripsItsJsonForm)
{
    const Profile chat = Profile::builtInDefaults()[1];
    // Plain json sorts its keys, so this comparison covers names and values but not the order in
    // which they are written.
    const nlohmann::json json = chat;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"chat","name":"Chat","format_mode":"flat",
        "match_rules":["org.telegram.desktop","ru.keepcoder.Telegram","com.tinyspeck.slackmacgap",
        "com.apple.MobileSMS","com.hnc.Discord","net.whatsapp.WhatsApp"]})"));
    EXPECT_EQ(json.get<Profile>(), chat);

    // ordered_json keeps the order of insertion, so the dumped string also fixes the order of the
    // keys. It shows too that empty rules are written as an empty array, not left out.
    const nlohmann::ordered_json ordered = Profile::builtInDefaults()[0];
    EXPECT_EQ(ordered.dump(), R"({"id":"default","name":"Default","format_mode":"structured","match_rules":[]})");
    EXPECT_EQ(ordered.get<Profile>(), Profile::builtInDefaults()[0]);

    // Goes through a whole list, so decoding must work for profiles nested in an array and
    // preserve their order.
    const auto list = nlohmann::json(Profile::builtInDefaults()).get<std::vector<Profile>>();
    EXPECT_EQ(list, Profile::builtInDefaults());
}

TEST(ProfileTest, DecodingFailsOnMissingKeysWrongTypesAndUnknownModes)
{
    // Each of the four keys is left out once, so none has a fallback value. The other entries give
    // a wrong type, a null or unknown mode, a rule that is not a string, or an array in place of
    // the object. Mode names are case-sensitive, so "Flat" is refused.
    const std::vector<std::string> invalid = {
        R"({"id":"a","name":"A","format_mode":"markdown","match_rules":[]})",
        R"({"id":"a","name":"A","format_mode":"Flat","match_rules":[]})",
        R"({"id":"a","name":"A","format_mode":"flat"})",
        R"({"name":"A","format_mode":"flat","match_rules":[]})",
        R"({"id":"a","format_mode":"flat","match_rules":[]})",
        R"({"id":"a","name":"A","match_rules":[]})",
        R"({"id":1,"name":"A","format_mode":"flat","match_rules":[]})",
        R"({"id":"a","name":"A","format_mode":"flat","match_rules":"com.app"})",
        R"({"id":"a","name":"A","format_mode":"flat","match_rules":[1]})",
        R"({"id":"a","name":"A","format_mode":null,"match_rules":[]})",
        R"(["a"])",
    };
    for (const std::string& text : invalid) {
        // Parsing happens inside the same check, and a syntax error throws the same exception
        // family. New entries must therefore be well-formed JSON, or they pass without reaching
        // the profile decoder.
        EXPECT_THROW(nlohmann::json::parse(text).get<Profile>(), nlohmann::json::exception) << text;
    }
    const auto extra =
        nlohmann::json::parse(R"({"id":"a","name":"A","format_mode":"structured","match_rules":["x"],"more":1})");
    // Keys beyond the four are ignored.
    EXPECT_EQ(extra.get<Profile>(),
              (Profile{.id = "a", .name = "A", .formatMode = Mode::structured, .matchRules = {"x"}}));
}

TEST(ProfileTest, FormatModeRawValues)
{
    EXPECT_EQ(to_string(Mode::flat), "flat");
    EXPECT_EQ(to_string(Mode::structured), "structured");
    EXPECT_EQ(formatModeFromString("structured"), Mode::structured);
    EXPECT_EQ(formatModeFromString("flat"), Mode::flat);
    // An unknown spelling gives nullopt from this function, while the JSON decoder above throws
    // for it.
    EXPECT_EQ(formatModeFromString("FLAT"), std::nullopt);
}

} // namespace
} // namespace tarnwell
