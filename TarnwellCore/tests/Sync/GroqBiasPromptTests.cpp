/*
 * Checks how GroqBiasPrompt::build joins terms with ", " into one prompt. The tests cover the
 * cleaning of the terms, the stop at the character budget and the unit in which that budget is
 * counted.
 */
#include "TarnwellCore/Sync/GroqBiasPrompt.hpp"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// Each term carries a hint that appears in no expected prompt, so a hint that leaked into the
// result would fail the tests.
std::vector<PromptConfig::Term> termsOf(std::vector<std::string> words)
{
    std::vector<PromptConfig::Term> terms;
    for (auto& word : words) {
        terms.push_back({.term = std::move(word), .hint = "a hint"});
    }
    return terms;
}

std::string repeated(std::string_view unit, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(GroqBiasPrompt, TrimsAndDropsRepeatsAndEmptyTerms)
{
    struct Case {
        const char* reason;
        std::vector<std::string> terms;
        std::string expected;
    };
    // "É" is written once as one code point and once as a letter with a combining accent. The
    // Greek pair matches only if the final Σ is treated as equal to ς.
    const std::vector<Case> cases{
        {"a case-insensitive repeat keeps the first spelling",
         {" Kubernetes ", "kubernetes", "Postgres"},
         "Kubernetes, Postgres"},
        {"canonically equivalent spellings are one term",
         {"Caf\u00e9", "CAFE\u0301", "Zoe\u0308"},
         "Caf\u00e9, Zoe\u0308"},
        {"full lower-case mapping", {"STRASSE", "strasse", "Σίσυφος", "ΣΊΣΥΦΟΣ"}, "STRASSE, Σίσυφος"},
        {"blank terms are skipped", {"", " \t\n", "Tarnwell", "\u00a0"}, "Tarnwell"},
        {"line breaks are trimmed", {"\nGroq\r\n"}, "Groq"},
        {"no terms", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GroqBiasPrompt::build(termsOf(c.terms)), c.expected) << c.reason;
    }
}

TEST(GroqBiasPrompt, StopsAtTheFirstTermThatOverflowsTheBudget)
{
    // 398 + 2 + 400 = 800, exactly the default budget; with 401 it would be 801.
    const auto a = repeated("a", 398);
    const auto b = repeated("b", 400); // a + ", " + b is exactly 800 characters
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({a, b})), a + ", " + b);

    const auto longerB = repeated("b", 401);
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({a, longerB, "c"})), a) << "the later short term is not tried";

    EXPECT_EQ(GroqBiasPrompt::build(termsOf({repeated("x", 801), "short"})), "");
    // "one, two" has 8 characters, so a budget of 7 leaves room for the first term alone.
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({"one", "two"}), 8), "one, two");
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({"one", "two"}), 7), "one");
}

TEST(GroqBiasPrompt, CountsUserPerceivedCharacters)
{
    // 400 decomposed "é" are 1200 bytes but 400 characters; flags are one character of 8 bytes.
    const auto accents = repeated("e\u0301", 400);
    // 400 + 2 + 398 = 800 characters fit, though the flags alone take 3184 bytes; the added "x"
    // makes 801.
    const auto flags = repeated("\U0001F1E9\U0001F1EA", 398);
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({accents, flags})), accents + ", " + flags);
    EXPECT_EQ(GroqBiasPrompt::build(termsOf({accents, flags + "x"})), accents);
}

} // namespace
} // namespace tarnwell
