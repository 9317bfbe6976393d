/*
 * Checks the wording used for linked devices: counts, limit warnings, names, platform symbols,
 * linking methods and ages. The functions take plain values and return text, or nothing where
 * there is nothing to say. No widget, server or running clock is involved; the current time and
 * the locale are passed in, so the expected ages stay fixed.
 */
#include "TarnwellMac/UI/Settings/DeviceLinkText.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// Noon UTC, the reference point for the ages in the last test.
const std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + 12h};

TEST(DeviceLinkTextTest, CountLineAndLimitWarningAgreeInNumber)
{
    struct Case {
        const char* why;
        std::size_t devices;
        std::optional<std::int64_t> limit;
        const char* count;
        std::optional<std::string> warning;
    };
    // The warning starts at the limit and stays above it: 1 of 3 gives none, while 3 of 3 and 2 of
    // 1 both do.
    const Case cases[] = {
        {"an owner without devices still reads in the plural", 0, 3, "0 devices linked to this account.", std::nullopt},
        {"one device is singular; below the limit no warning", 1, 3, "1 device linked to this account.", std::nullopt},
        {"at the limit the warning names both numbers", 3, 3, "3 devices linked to this account.",
         "3 of 3 devices linked. Unlink one to link another."},
        {"the warning's noun follows the limit, not the count", 2, 1, "2 devices linked to this account.",
         "2 of 1 device linked. Unlink one to link another."},
        {"without a limit there is nothing to warn about", 9, std::nullopt, "9 devices linked to this account.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(DeviceLinkText::countLine(c.devices), c.count);
        // Both sides are optionals, so a missing warning is told apart from an empty text.
        EXPECT_EQ(DeviceLinkText::limitWarning(c.devices, c.limit), c.warning);
    }
}

TEST(DeviceLinkTextTest, NamesOwnersAndDevicesThatHaveNoName)
{
    EXPECT_EQ(DeviceLinkText::linkedTo("Studio"), "Linked to Studio.");
    EXPECT_EQ(DeviceLinkText::linkedTo(std::nullopt), "Linked to your other device.");
    EXPECT_EQ(DeviceLinkText::deviceName({.label = "iPhone"}), "iPhone");
    EXPECT_EQ(DeviceLinkText::deviceName({.label = ""}), "Unnamed device");
    // A missing label reads the same as an empty one.
    EXPECT_EQ(DeviceLinkText::deviceName({}), "Unnamed device");
}

TEST(DeviceLinkTextTest, PlatformSymbolAndHowTheDeviceWasLinked)
{
    EXPECT_EQ(DeviceLinkText::platformIcon("ios"), "iphone");
    EXPECT_EQ(DeviceLinkText::platformIcon("macos"), "laptopcomputer");
    EXPECT_EQ(DeviceLinkText::platformIcon("iOS"), "questionmark.circle") << "compared exactly";
    EXPECT_EQ(DeviceLinkText::platformIcon(std::nullopt), "questionmark.circle");

    EXPECT_EQ(DeviceLinkText::linkedVia({.linkedVia = "beacon"}), "Auto-linked");
    EXPECT_EQ(DeviceLinkText::linkedVia({.linkedVia = "code"}), "Linked by code");
    // A method that is present but unknown reads like a code; the absent one below gives no text.
    EXPECT_EQ(DeviceLinkText::linkedVia({.linkedVia = "carrier pigeon"}), "Linked by code");
    EXPECT_EQ(DeviceLinkText::linkedVia({}), std::nullopt);
}

TEST(DeviceLinkTextTest, LastSeenFallsBackToTheLinkingDateOnlyWhenThereIsNoLastSeenDate)
{
    struct Case {
        const char* why;
        LinkedDeviceSummary device;
        std::optional<std::string> expected;
    };
    // The age is given in one unit and the remainder is dropped: 11:54:59.250 lies 5 minutes and
    // 0.75 seconds before noon and reads as 5 min. ago.
    const Case cases[] = {
        {"last seen, with fractional seconds", {.createdAt = "2026-01-01T00:00:00Z", .lastSeenAt = "2026-12-12T11:54:59.250Z"},
         "5 min. ago"},
        {"last seen, whole seconds", {.lastSeenAt = "2026-12-12T09:00:00Z"}, "3 hr. ago"},
        {"only the linking date", {.createdAt = "2026-12-10T12:00:00Z"}, "2 days ago"},
        {"an unreadable last-seen date is not replaced by the linking date",
         {.createdAt = "2026-12-10T12:00:00Z", .lastSeenAt = "yesterday"}, std::nullopt},
        {"no date at all", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The locale is named outright because the expected units are English abbreviations.
        EXPECT_EQ(DeviceLinkText::lastSeen(c.device, now, "en_US"), c.expected);
    }
}

} // namespace
} // namespace tarnwell::test
