/*
 * Checks how text is cut into pieces before byte-level encoding, and that ill-formed UTF-8 is
 * refused. Joined together, the expected pieces of each case give the input back, white space
 * included.
 */
#include "Platform/Tokenizers/Gpt2PreTokenizer.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the pieces into strings, so they can be compared with the expected lists.
std::vector<std::string> split(std::string_view text)
{
    std::vector<std::string> pieces;
    for (const auto piece : platform::gpt2::preTokenize(text)) {
        pieces.emplace_back(piece);
    }
    return pieces;
}

TEST(Gpt2PreTokenizer, SplitsAsTheGpt2Pattern)
{
    // A run of spaces gives its last one to the word that follows: "a   b" becomes "a", two
    // spaces, " b". At the end of the text the run stays whole.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {}},
        {"Hello world", {"Hello", " world"}},
        {"it's they're I'd we'll", {"it", "'s", " they", "'re", " I", "'d", " we", "'ll"}},
        {"'sam 'x", {"'s", "am", " '", "x"}},
        {"IT'S", {"IT", "'", "S"}}, // contractions are lower case only
        {"abc123 45", {"abc", "123", " 45"}},
        {"a, b!? (c)", {"a", ",", " b", "!?", " (", "c", ")"}},
        {"a  b", {"a", " ", " b"}},
        {"a   b", {"a", "  ", " b"}},
        {"a\n\nb", {"a", "\n", "\n", "b"}},
        {"a \n b", {"a", " \n", " b"}},
        {"end   ", {"end", "   "}},
        {" ", {" "}},
        {"\tx", {"\t", "x"}},
        {"x\u00a0y", {"x", "\u00a0", "y"}}, // no-break space is white space, not a leading space
        {"Ünïcödé Привет 世界", {"Ünïcödé", " Привет", " 世界"}},
        {"e\u0301", {"e", "\u0301"}}, // a combining mark is neither letter nor number
        {"½ ⅷ", {"½", " ⅷ"}},
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(split(text), pieces) << text;
    }
}

TEST(Gpt2PreTokenizer, RejectsIllFormedUtf8)
{
    // The byte c3 opens a two-byte character, but the text ends there.
    EXPECT_THROW(platform::gpt2::preTokenize("ok\xc3"), platform::TokenizerError);
    EXPECT_THROW(platform::gpt2::preTokenize("\xc0\xaf"), platform::TokenizerError); // overlong
}

} // namespace
