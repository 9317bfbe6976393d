/*
 * Checks random UUIDs, their text form and the parser. A fixed byte source, passed to random or
 * installed by SourceOverride, makes the expected text exact; the default source is judged by its
 * format digits and by its results being distinct.
 */
#include "Platform/Foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

// Byte i becomes i * 17, so sixteen bytes run 00, 11, 22 up to FF (15 * 17 = 255) and each pair of
// digits shows its position.
void counting(std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i * 17);
    }
}

TEST(UuidTest, RandomIsVersion4InUpperCase)
{
    const auto id = Uuid::random(counting);
    // Bytes 00 11 22 33 44 55 66 77 88 ...: version nibble 4 and variant bits 10 are forced.
    EXPECT_EQ(id.uuidString(), "00112233-4455-4677-8899-AABBCCDDEEFF");
}

TEST(UuidTest, RandomIdsDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto text = Uuid::random().uuidString();
        // Index 14 is the first digit of the third group, the version. Index 19 starts the fourth
        // group, where leading bits 10 leave just 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTest, SourceOverrideMakesRandomDeterministic)
{
    {
        const Uuid::SourceOverride override(counting);
        EXPECT_EQ(Uuid::random().uuidString(), "00112233-4455-4677-8899-AABBCCDDEEFF");
    }
    // Leaving the scope must bring back a source other than the fixed one.
    EXPECT_NE(Uuid::random().uuidString(), "00112233-4455-4677-8899-AABBCCDDEEFF");
}

TEST(UuidTest, ParsesEitherCaseAndPrintsUpperCase)
{
    const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
}

TEST(UuidTest, RejectsMalformedText)
{
    // Several entries have the right length of 36 and fail on something else: an underscore, the
    // letter G, a shifted hyphen or a leading blank.
    const char* bad[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(Uuid::isValid(text)) << text;
    }
}

TEST(UuidTest, TextRoundTrips)
{
    for (int i = 0; i < 100; ++i) {
        const auto id = Uuid::random();
        EXPECT_EQ(Uuid::parse(id.uuidString()), id);
    }
}

} // namespace
} // namespace platform
