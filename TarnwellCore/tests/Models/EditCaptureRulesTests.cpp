/*
 * Covers three small rule sets of edit capture: which applications are denied, how end reasons are
 * spelled, and how an edit is classified. The rules share no state, so each is tested with its own
 * table. The names of end reasons are checked in both directions, as strings and as JSON, so
 * renaming one breaks a test. The classification depends on the order of its rules, and several
 * rows exist only to fix that order.
 */
#include "TarnwellCore/Models/EditCaptureDenylist.hpp"
#include "TarnwellCore/Models/EditCaptureEndReason.hpp"
#include "TarnwellCore/Models/EditCaptureQuality.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

TEST(EditCaptureDenylistTest, ListsTheEightIdentifiersInOrder)
{
    const std::vector<std::string_view> expected = {
        "com.1password.1password",         "com.1password.1password7",
        "com.agilebits.onepassword7",      "com.lastpass.LastPass",
        "com.dashlane.dashlanephonefinal", "com.bitwarden.desktop",
        "com.apple.keychainaccess",        "com.apple.Passwords",
    };
    EXPECT_EQ(std::vector<std::string_view>(EditCaptureDenylist::builtInBundleIDs.begin(),
                                            EditCaptureDenylist::builtInBundleIDs.end()),
              expected);
}

TEST(EditCaptureDenylistTest, DenylistsMissingEmptyListedIdentifiersAndPasswordToolWindowClasses)
{
    struct Case {
        std::optional<std::string> identity;
        bool denied;
        const char* why;
    };
    // Two kinds of comparison meet here: bundle identifiers must match exactly, including case and
    // trailing spaces, while window classes ignore case. An absent or empty identity is denied, so
    // an application that cannot be identified is treated like a password tool.
    const std::vector<Case> cases = {
        {std::nullopt, true, "no frontmost application"},
        {"", true, "an application without a name"},
        {"com.apple.Passwords", true, "listed identifier"},
        {"com.bitwarden.desktop", true, "listed identifier"},
        {"com.apple.passwords", false, "identifiers compare exactly"},
        {"com.apple.Passwords ", false, "identifiers compare exactly"},
        {"com.apple.Notes", false, "not a password tool"},
        {"com.1password", false, "a prefix is not a match"},
        {"KeePassXC", true, "Linux window class"},
        {"keepassxc", true, "window classes compare ignoring case"},
        {"Seahorse", true, "the desktop's keyring manager"},
        {"gedit", false, "an editor's window class"},
    };
    for (const auto& [identity, denied, why] : cases) {
        EXPECT_EQ(EditCaptureDenylist::isDenylisted(identity), denied) << identity.value_or("<none>") << ": " << why;
    }
}

TEST(EditCaptureEndReasonTest, RawValuesAreCaseNamesInOrder)
{
    const std::vector<std::string> names = {"idleTimeout",  "focusChange", "appSwitch",  "appTerminated",
                                            "hardCap",      "pasteOver",   "lost",       "systemSleep",
                                            "newDictation", "secureField", "denylisted", "axUnavailable"};
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // first.
    ASSERT_EQ(allEditCaptureEndReasons.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(to_string(allEditCaptureEndReasons[i]), names[i]);
        EXPECT_EQ(editCaptureEndReasonFromString(names[i]), allEditCaptureEndReasons[i]);
        // The JSON form is the same plain string that to_string gives, so both conversions have to
        // change together.
        const nlohmann::json json = allEditCaptureEndReasons[i];
        EXPECT_EQ(json, names[i]);
        EXPECT_EQ(json.get<EditCaptureEndReason>(), allEditCaptureEndReasons[i]);
    }
    EXPECT_EQ(editCaptureEndReasonFromString("IdleTimeout"), std::nullopt);
    // Decoding JSON throws for an unknown name or a number, whereas the string function above
    // returns nullopt.
    EXPECT_THROW(nlohmann::json("timeout").get<EditCaptureEndReason>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<EditCaptureEndReason>(), nlohmann::json::exception);
}

TEST(EditCaptureQualityTest, ClassifiesByTheFirstRuleThatApplies)
{
    struct Case {
        double ratio;
        std::size_t pasted;
        std::size_t observed;
        EditCaptureEditShape shape;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative and NaN ratios are unedited before length is looked at, so -0.5 with 100
    // observed against 10 pasted is still unedited. Length comes next: at ratio 0.2, 21 observed
    // for 10 pasted is discarded, but exactly double, 20, is not. After that the ratio decides:
    // below 0.3 is correctionShaped, 0.3 to 0.7 inclusive is midConfidence, and above is
    // discarded. With nothing pasted the length rule does not apply, so 500 observed characters
    // stay midConfidence.
    const std::vector<Case> cases = {
        {0, 10, 10, EditCaptureEditShape::unedited},           {-0.5, 10, 100, EditCaptureEditShape::unedited},
        {nan, 10, 10, EditCaptureEditShape::unedited},         {0.2, 10, 21, EditCaptureEditShape::discarded},
        {0.2, 10, 20, EditCaptureEditShape::correctionShaped}, {0.29, 10, 10, EditCaptureEditShape::correctionShaped},
        {0.3, 10, 10, EditCaptureEditShape::midConfidence},    {0.7, 10, 10, EditCaptureEditShape::midConfidence},
        {0.71, 10, 10, EditCaptureEditShape::discarded},       {0.5, 0, 500, EditCaptureEditShape::midConfidence},
        {1.0, 10, 0, EditCaptureEditShape::discarded},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditCaptureQuality::classify(c.ratio, c.pasted, c.observed), c.shape)
            << c.ratio << " " << c.pasted << " " << c.observed;
    }
    EXPECT_EQ(to_string(EditCaptureEditShape::correctionShaped), "correctionShaped");
    EXPECT_EQ(to_string(EditCaptureEditShape::midConfidence), "midConfidence");
}

} // namespace
} // namespace tarnwell
