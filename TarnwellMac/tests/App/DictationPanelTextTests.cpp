/*
 * Pins the panel's text and bar calculations at their boundary values, where an off-by-one or a
 * different rounding rule would first show. The tests share no state and can run in any order.
 * Table rows carry a reason that is printed when that row fails.
 */
#include "TarnwellMac/App/DictationPanelText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace tarnwell::DictationPanelText;

// Appends the unit whole, so a character made of several code points stays intact; a count of zero
// or less gives an empty string.
std::string repeated(std::string_view unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(DictationPanelTextTest, QuotedPreviewMarksAPreviewThatReachedItsLength)
{
    // The preview is passed in already cut, so reaching the length is the only sign that text may
    // be missing. A text of exactly 60 characters therefore gets the ellipsis too.
    struct Case {
        std::string preview;
        std::size_t length;
        bool ellipsis;
        const char* why;
    };
    const Case cases[] = {
        {"", editPreviewLength, false, "an empty preview is still quoted"},
        {repeated("a", 59), editPreviewLength, false, "one short of the edit length"},
        {repeated("a", 60), editPreviewLength, true, "exactly the edit length"},
        {repeated("a", 79), improvingPreviewLength, false, "one short of the improving length"},
        {repeated("a", 80), improvingPreviewLength, true, "exactly the improving length"},
        {repeated("👍🏽", 60), editPreviewLength, true, "counted in user-perceived characters, not bytes"},
        {repeated("é", 59), editPreviewLength, false, "two-byte letters are one character each"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quotedPreview(c.preview, c.length), "«" + c.preview + (c.ellipsis ? "…" : "") + "»") << c.why;
    }
}

TEST(DictationPanelTextTest, PreviewCutsWholeCharacters)
{
    // Each unit is two code points and eight UTF-8 bytes, so cutting at 80 bytes or code points
    // would keep too little.
    EXPECT_EQ(preview(repeated("👍🏽", 100), 80), repeated("👍🏽", 80));
    EXPECT_EQ(preview("short", 80), "short");
}

TEST(DictationPanelTextTest, BarsFlickerAroundTheLevelButNeverVanish)
{
    EXPECT_EQ(barHeight(0, 1.5f), 4) << "silence";
    // With the largest factor this lands exactly on the minimum: the results below imply a scale
    // of 40, and 40 × 1.5 / 15 = 4.
    EXPECT_EQ(barHeight(1.0f / 15, 1.5f), 4) << "levels up to 1/15 stay at the minimum";
    EXPECT_EQ(barHeight(1, 0.5f), 20);
    EXPECT_EQ(barHeight(1, 1.5f), 60);
    // The two ends of the random range give the 0.5 and 1.5 factors used above.
    EXPECT_EQ(barRandomFactor(0), 0.5f);
    EXPECT_EQ(barRandomFactor(16777216), 1.5f);
}

TEST(DictationPanelTextTest, DownloadPercentageRoundsHalvesAwayFromZero)
{
    struct Case {
        double fraction;
        const char* text;
        const char* why;
    };
    // 0.125 is exact in binary, so 12.5 is a true tie, which rounding half to even would turn into
    // 12%. NaN needs its own row because it fails every ordered comparison and can slip through a
    // plain clamp.
    const Case cases[] = {
        {0, "0%", "start"},
        {0.005, "1%", "a half rounds up"},
        {0.125, "13%", "12.5 rounds up"},
        {0.994, "99%", "rounds down below a half"},
        {0.999, "100%", "rounds up to the whole"},
        {1, "100%", "done"},
        {std::nan(""), "0%", "a broken progress report shows nothing done"},
        {7, "100%", "an overshooting report is clamped, never converted unbounded"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadPercentage(c.fraction), c.text) << c.why;
    }
}

} // namespace
