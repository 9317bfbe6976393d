/*
 * Checks the edit distance between two texts and the ratio derived from it. Distance is counted in
 * user-perceived characters after canonical equivalence, not in bytes or code points. Hand-picked
 * cases cover Unicode, and generated ASCII pairs are compared with a simple independent
 * implementation.
 */
#include "TarnwellCore/Models/EditDistance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string man = "\U0001F468";
const std::string flagFR = "\U0001F1EB\U0001F1F7";
const std::string flagDE = "\U0001F1E9\U0001F1EA";

struct DistanceCase {
    std::string a;
    std::string b;
    std::size_t distance;
};

TEST(EditDistanceTest, CountsCharacterEdits)
{
    // Swapping two flags costs 2 because each flag is a single character to substitute; counted by
    // code point it would cost 4. CRLF against LF is likewise one substitution, since CRLF is one
    // character.
    const std::vector<DistanceCase> cases = {
        {"kitten", "sitting", 3},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"flaw", "lawn", 2},
        {"same", "same", 0},
        {"e\u0301", "\u00E9", 0},                   // canonically equivalent
        {"cafe\u0301", "cafe", 1},                  // base letter and mark are one character
        {"cafe\u0301\u0323", "caf\u1EB9\u0301", 0}, // marks reordered canonically
        {family, man, 1},                           // the family is one character
        {flagFR + flagDE, flagDE + flagFR, 2},
        {"a\r\nb", "a\nb", 1},
        {"\U0001F44D", "\U0001F44D\U0001F3FD", 1},
        {"\u041F\u0440\u0438\u0432\u0435\u0442", "\u041F\u0440\u0438\u0432\u0435\u0442!", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditDistance::levenshtein(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // The distance is symmetric, so swapping the arguments must not change it.
        EXPECT_EQ(EditDistance::levenshtein(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(EditDistanceTest, RatioDividesByTheLongerLength)
{
    struct Case {
        std::string a;
        std::string b;
        double ratio;
    };
    // The divisor is the longer length, which keeps the ratio between 0 and 1: "kitten" and
    // "sitting" give 3 edits over 7. Two empty texts are defined as 0, avoiding a division by
    // zero.
    const std::vector<Case> cases = {
        {"", "", 0},
        {"abc", "abd", 1.0 / 3},
        {"abc", "", 1},
        {"abc", "abc", 0},
        {"kitten", "sitting", 3.0 / 7},
        {"e\u0301x", "\u00E9y", 0.5},
        {family + "a", family + "b", 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EditDistance::characterLevelRatio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
    }
}

TEST(EditDistanceTest, MatchesAByteLevelReferenceOnAsciiText)
{
    // A plain full-matrix Levenshtein on ASCII, compared on many generated pairs.
    auto reference = [](const std::string& a, const std::string& b) {
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        // The first column and row are the cost of deleting or inserting a whole prefix against an
        // empty string.
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                // Takes the cheapest of a deletion, an insertion, and a substitution that is free
                // when the letters match.
                d[i][j] =
                    std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            }
        }
        return d[a.size()][b.size()];
    };
    // A fixed seed makes the same pairs come up on each run, so a failure can be repeated.
    unsigned seed = 12345;
    // Unsigned overflow wraps by definition. The low bits of such a generator repeat quickly, so
    // the upper ones are used.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 200; ++round) {
        std::string a;
        std::string b;
        // Lengths run from 0 to 11, so empty strings can occur, and three letters make frequent
        // matches. The length is drawn once, before the loop starts.
        for (unsigned n = next() % 12; n > 0; --n) a += static_cast<char>('a' + next() % 3);
        for (unsigned n = next() % 12; n > 0; --n) b += static_cast<char>('a' + next() % 3);
        ASSERT_EQ(EditDistance::levenshtein(a, b), reference(a, b)) << a << " / " << b;
    }
}

} // namespace
} // namespace tarnwell
