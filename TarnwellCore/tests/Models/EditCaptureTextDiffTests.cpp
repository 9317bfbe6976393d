/*
 * Tests finding the text that was inserted between two snapshots of a field, and finding it again
 * after further edits. Locating compares the snapshots and yields the inserted text plus anchors,
 * the unchanged characters on either side. Relocating takes those anchors and a later text and
 * returns what now stands between them, or nullopt when an anchor is gone. Both work on whole
 * user-perceived characters and treat canonically equal spellings as the same, which is why the
 * samples are full of joined emoji, flags and combining marks.
 */
#include "TarnwellCore/Models/EditCaptureTextDiff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

using EditCaptureTextDiff::Anchors;
using EditCaptureTextDiff::InsertedSpan;

// Four emoji held together by three zero-width joiners: seven code points that must count as one
// character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string thumbs = "\U0001F44D";
const std::string skinTone = "\U0001F3FD";
const std::string flagFR = "\U0001F1EB\U0001F1F7";
const std::string flagDE = "\U0001F1E9\U0001F1EA";
// Shares its first code point with flagFR, so a comparison by code point would wrongly find a
// common prefix between the two flags.
const std::string flagFI = "\U0001F1EB\U0001F1EE";
const std::string regionalR = "\U0001F1F7";
const std::string eAcute = "\u00E9";
const std::string eCombining = "e\u0301";

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct LocateCase {
    std::string name;
    std::string before;
    std::string after;
    std::string prefixAnchor;
    std::string suffixAnchor;
    std::string inserted;
};

TEST(EditCaptureTextDiffTest, LocatesTheInsertedSpanByCharacters)
{
    // The common prefix is taken first and the suffix may not reuse its characters: "ab" to "abb"
    // gives prefix "ab", no suffix and inserted "b". Anchors are cut from the later text, so the
    // precomposed spelling is expected where the earlier one was decomposed. A mark, skin tone or
    // line feed that joins the character before it changes that whole character, so "cafe" with an
    // added accent inserts the accented letter, not the bare mark.
    const std::vector<LocateCase> cases = {
        {"empty field", "", "Hello", "", "", "Hello"},
        {"replaced middle", "abc XYZ def", "abc hello def", "abc ", " def", "hello"},
        {"appended", "Hello", "Hello world", "Hello", "", " world"},
        {"prefix taken first", "ab", "abb", "ab", "", "b"},
        {"only removed", "abc def", "abcdef", "abc", "def", ""},
        {"all replaced", "old", "new", "", "", "new"},
        {"canonically equal prefix", "cafe\u0301 ", "caf\u00E9 au lait", "caf\u00E9 ", "", "au lait"},
        {"emoji family kept whole", family + "!", family + " hi!", family, "!", " hi"},
        {"skin tone changes the whole emoji", family + thumbs, family + thumbs + skinTone, family, "",
         thumbs + skinTone},
        {"flags pair from the start", flagFR, flagFI + regionalR, "", "", flagFI + regionalR},
        {"flag inserted between flags", flagFR + flagDE, flagFR + flagFI + flagDE, flagFR, flagDE, flagFI},
        {"CR becomes CRLF", "a\rb", "a\r\nb", "a", "b", "\r\n"},
        {"CRLF inserted", "a\r\nb", "a\r\n\r\nb", "a\r\n", "b", "\r\n"},
        {"combining mark added", "cafe", "cafe\u0301", "caf", "", eCombining},
    };
    for (const auto& c : cases) {
        const std::optional<InsertedSpan> span = EditCaptureTextDiff::locateInsertedSpan(c.before, c.after);
        // The span is dereferenced below, so a missing one must end the test here.
        ASSERT_TRUE(span.has_value()) << c.name;
        EXPECT_EQ(span->anchors.prefixAnchor, c.prefixAnchor) << c.name;
        EXPECT_EQ(span->anchors.suffixAnchor, c.suffixAnchor) << c.name;
        EXPECT_EQ(span->inserted, c.inserted) << c.name;
        // Found again in the very text it came from.
        EXPECT_EQ(EditCaptureTextDiff::relocate(span->anchors, c.after), c.inserted) << c.name;
    }
}

TEST(EditCaptureTextDiffTest, EqualTextsHaveNoSpan)
{
    EXPECT_EQ(EditCaptureTextDiff::locateInsertedSpan("", ""), std::nullopt);
    EXPECT_EQ(EditCaptureTextDiff::locateInsertedSpan("same", "same"), std::nullopt);
    // Different bytes but canonically equal text, so there is no change to report.
    EXPECT_EQ(EditCaptureTextDiff::locateInsertedSpan("caf" + eCombining, "caf" + eAcute), std::nullopt);
}

TEST(EditCaptureTextDiffTest, AnchorsKeepFortyCharactersOnEachSide)
{
    // The shared prefix and suffix are 46 characters each, so "x" and "y" must fall outside the 40
    // kept nearest the insertion. The limit counts characters, not bytes: one family takes 25
    // bytes, so the prefix anchor alone is 1000 bytes long.
    const std::string before = "x" + repeat(family, 45) + repeat(eCombining, 45) + "y";
    const std::string after = "x" + repeat(family, 45) + "NEW" + repeat(eCombining, 45) + "y";
    const auto span = EditCaptureTextDiff::locateInsertedSpan(before, after);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(EditCaptureTextDiff::anchorContextLength, 40u);
    EXPECT_EQ(span->anchors.prefixAnchor, repeat(family, 40));
    EXPECT_EQ(span->anchors.suffixAnchor, repeat(eCombining, 40));
    EXPECT_EQ(span->inserted, "NEW");

    // A prefix of exactly 40 characters is kept whole. The limit applies to anchors only, so the
    // 42 inserted characters are not shortened.
    const auto exact =
        EditCaptureTextDiff::locateInsertedSpan(repeat("a", 40), repeat("a", 40) + "b" + repeat("c", 41));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->anchors.prefixAnchor, repeat("a", 40));
    EXPECT_EQ(exact->anchors.suffixAnchor, "");
    EXPECT_EQ(exact->inserted, "b" + repeat("c", 41));
}

struct RelocateCase {
    std::string name;
    Anchors anchors;
    std::string text;
    std::optional<std::string> expected;
};

TEST(EditCaptureTextDiffTest, RelocatesAfterEditsAroundAndInsideTheSpan)
{
    const Anchors middle{.prefixAnchor = "abc ", .suffixAnchor = " def"};
    // The last prefix occurrence is used, then the first suffix after it: "x1y x2y" gives "2", and
    // "start end end" with only the suffix " end" gives "start". An empty result means the span
    // was emptied, while nullopt means an anchor was not found in the right order. Matches must
    // start and end on character boundaries: a lone regional indicator before flagDE shifts the
    // pairing, so that flag no longer exists in the text.
    const std::vector<RelocateCase> cases = {
        {"empty anchors take everything", {"", ""}, "anything at all", "anything at all"},
        {"last prefix occurrence", {"x", "y"}, "x1y x2y", "2"},
        {"edit inside", middle, "abc hello there def", "hello there"},
        {"edits around", middle, "Intro. abc hello def. Outro", "hello"},
        {"span emptied", middle, "abc  def", ""},
        {"prefix edited away", middle, "abX hello def", std::nullopt},
        {"suffix edited away", middle, "abc hello dXf", std::nullopt},
        {"suffix only before prefix", middle, " def abc hello", std::nullopt},
        {"suffix searched after the prefix", {"a", "b"}, "b a c b", " c "},
        {"only a prefix", {"Hello", ""}, "Hello world!", " world!"},
        {"only a suffix", {"", " end"}, "start end end", "start"},
        {"canonically equal anchors", {"caf\u00E9 ", ""}, "cafe\u0301 au lait", "au lait"},
        {"no match inside a character", {"xe", ""}, "x" + eCombining + "yz", std::nullopt},
        {"no match across a flag pair", {flagDE, ""}, "\U0001F1EB" + flagDE + "x", std::nullopt},
        {"flag found on its boundary", {flagDE, ""}, flagFR + flagDE + "x", "x"},
        {"CR does not match CRLF", {"a\r", ""}, "a\r\nb", std::nullopt},
        {"emoji anchors", {family, thumbs + skinTone}, family + "ok " + thumbs + thumbs + skinTone, "ok " + thumbs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditCaptureTextDiff::relocate(c.anchors, c.text), c.expected) << c.name;
    }
}

} // namespace
} // namespace tarnwell
