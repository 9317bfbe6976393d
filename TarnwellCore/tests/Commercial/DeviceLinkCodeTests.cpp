/*
 * Checks how a typed link code is brought to its ten-symbol form and split into two groups of five
 * for display. Normalizing rejects what cannot be a code, whereas formatting only lays text out.
 */
#include "TarnwellCore/Commercial/DeviceLinkCode.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(DeviceLinkCode, NormalizesWhatTheUserTyped)
{
    // Length is judged after conversion: ß becomes SS, and with eight letters that makes ten. The
    // literals are split after the escapes because a following A to F would be read as another hex
    // digit.
    const struct {
        const char* typed;
        std::optional<std::string> code;
        const char* reason;
    } cases[] = {
        {"olaib-cdefg", "01A1BCDEFG", "lower case, I and L read as 1, O as 0, hyphen dropped"},
        {"abcde fghjk", "ABCDEFGHJK", "a space is dropped"},
        {"ABCDE-FGHJU", std::nullopt, "U is not in the alphabet"},
        {"ABCDEFGHJ", std::nullopt, "nine symbols"},
        {"ABCDEFGHJKM", std::nullopt, "eleven symbols"},
        {"\xC3\x9F"
         "ABCDEFGH",
         "SSABCDEFGH", "ß upper-cases to two letters"},
        {"\xC3\xA9"
         "ABCDEFGHJK",
         "ABCDEFGHJK", "a letter outside ASCII is dropped"},
        {"", std::nullopt, "nothing typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(DeviceLinkCode::normalize(c.typed), c.code);
    }
}

TEST(DeviceLinkCode, FormatsTenCharactersAsTwoGroups)
{
    EXPECT_EQ(DeviceLinkCode::format("ABCDEFGHJK"), "ABCDE-FGHJK");
    // Text of another length comes back unchanged, without a hyphen.
    EXPECT_EQ(DeviceLinkCode::format("ABC"), "ABC");
    EXPECT_EQ(DeviceLinkCode::normalizedForDisplay("olaib cdefg"), "01A1B-CDEFG");
    EXPECT_EQ(DeviceLinkCode::normalizedForDisplay("short"), std::nullopt);
}

} // namespace
} // namespace tarnwell
