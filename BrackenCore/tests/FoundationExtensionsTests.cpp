/*
 * Checks the small value helpers and the machine facts that ProcessInfo reports. The helper tests
 * pair fixed inputs with exact results, so a changed rounding rule, slice edge or trim limit fails
 * on a concrete case. The boundary test passes in its own tokenizer, which keeps token counts easy
 * to work out by eye. The ProcessInfo tests hold no machine values: they compare against what
 * Linux exposes at run time.
 */
#include "BrackenCore/FoundationExtensions.hpp"
#include "BrackenCore/ProcessInfo.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace bracken {
namespace {

TEST(Rounded, HalvesAwayFromZero)
{
    struct Case {
        float value;
        int places;
        float expected;
    };
    // A negative number of places rounds to the left of the decimal point: 1250 at -2 is 12.5
    // hundreds, which goes up to 13 and gives 1300. The values 2.5 and 0.125 are exact in binary,
    // so they are true ties.
    const Case cases[] = {
        {1.23456f, 3, 1.235f}, {0.21049f, 3, 0.21f},   {2.5f, 0, 3.0f},        {-2.5f, 0, -3.0f},
        {0.125f, 2, 0.13f},    {1234.0f, -2, 1200.0f}, {1250.0f, -2, 1300.0f}, {0.2f, 1, 0.2f},
    };
    // EXPECT_FLOAT_EQ allows a few units in the last place, which is needed because results such
    // as 1.235 have no exact float form.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(rounded(c.value, c.places), c.expected) << c.value << " " << c.places;
}

TEST(Batched, CutsConsecutiveSlices)
{
    const std::vector<int> seven{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(batched(seven, 3), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
    EXPECT_EQ(batched(seven, 7), (std::vector<std::vector<int>>{seven}));
    EXPECT_EQ(batched(seven, 100), (std::vector<std::vector<int>>{seven}));
    // Empty input gives no slices at all, not one empty slice.
    EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
    EXPECT_THROW(batched(seven, 0), std::invalid_argument);
    EXPECT_THROW(batched(seven, -4), std::invalid_argument);
}

TEST(OrderedSet, KeepsFirstOccurrences)
{
    EXPECT_EQ(orderedSet(std::vector<std::string>{"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(orderedSet(std::vector<int>{}).empty());
}

// One token per whitespace-separated word.
std::vector<int> words(const std::string& text)
{
    // The pushed value is 0 for each word, so only the length of the result carries information.
    std::vector<int> tokens;
    bool inWord = false;
    for (const char c : text) {
        if (c != ' ' && !inWord) tokens.push_back(0);
        // Remembering whether the previous character was part of a word keeps a run of spaces from
        // adding tokens. Only the space character ends a word, so "line one\nline" counts as two.
        inWord = c != ' ';
    }
    return tokens;
}

TEST(LastNaturalBoundary, TriesSentenceThenClauseThenSpace)
{
    struct Case {
        std::string text;
        int minimum;
        std::optional<std::string> expected;
    };
    // The minimum counts the tokens kept. "One two three." has three, so a minimum of 4 rejects it
    // and the comma, after five words, is taken instead. A minimum of 6 fails although the text
    // has six words, because the end of the text is no boundary.
    const Case cases[] = {
        {"One two three. Four five, six", 3, "One two three."},
        {"One two three. Four five, six", 4, "One two three. Four five,"},
        {"One two three. Four five, six", 6, std::nullopt},
        {"One two three. Four five six", 5, "One two three. Four five"},
        {"  Hello there!  And then", 2, "Hello there!"},
        {"Wait \u2013 more words here", 1, "Wait \u2013"},
        {"nopunctuation", 1, std::nullopt},
        {"", 0, std::nullopt},
        {"line one\nline", 2, "line one"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastNaturalBoundary(c.text, c.minimum, words), c.expected) << c.text << " / " << c.minimum;
    }
}

TEST(TrimmingFromEnd, RemovesAtMostUptoCharacters)
{
    EXPECT_EQ(trimmingFromEnd("a///", "/", 2), "a/");
    EXPECT_EQ(trimmingFromEnd("a///", "/", 5), "a");
    EXPECT_EQ(trimmingFromEnd("a///", "/", 0), "a///");
    // A negative limit acts like zero and leaves the text whole.
    EXPECT_EQ(trimmingFromEnd("a///", "/", -1), "a///");
    EXPECT_EQ(trimmingFromEnd("", "/", 3), "");
    // The accented letter takes two bytes in UTF-8, and one removal must take both, or a broken
    // sequence would remain.
    EXPECT_EQ(trimmingFromEnd("x\u00e9\u00e9", "\u00e9", 1), "x\u00e9");
}

TEST(Matching, UsesFnmatchWithoutFlags)
{
    const std::vector<std::string> files{"config.json",
                                         "dir/config.json",
                                         "config.json.bak",
                                         ".hidden.json",
                                         "openai_whisper-tiny/AudioEncoder.mlmodelc/model.json",
                                         "other/x.bin"};
    // Without flags, the star also matches a slash and a leading dot, so nested and hidden files
    // are found. The pattern must cover the whole name, which rules out config.json.bak.
    EXPECT_EQ(matching(files, "*.json"),
              (std::vector<std::string>{"config.json", "dir/config.json", ".hidden.json",
                                        "openai_whisper-tiny/AudioEncoder.mlmodelc/model.json"}));
    EXPECT_EQ(matching(files, "*openai_whisper-tiny/*"),
              (std::vector<std::string>{"openai_whisper-tiny/AudioEncoder.mlmodelc/model.json"}));
    EXPECT_TRUE(matching(files, "nothing*").empty());
}

TEST(ResolveAbsolutePath, ExpandsTildeAndRelativePaths)
{
    const std::string home = platform::Paths::home().string();
    EXPECT_EQ(resolveAbsolutePath("~/models/tiny"), home + "/models/tiny");
    EXPECT_EQ(resolveAbsolutePath("/opt/models"), "/opt/models");
    EXPECT_EQ(resolveAbsolutePath("models/tiny"), (std::filesystem::current_path() / "models/tiny").string());
}

TEST(ProcessInfo, HardwareModelIsTheDmiProductName)
{
    EXPECT_EQ(ProcessInfo::stringFromSysctl("no.such.name"), "");
    std::ifstream dmi("/sys/class/dmi/id/product_name");
    // If the file cannot be opened, the iterator ends at once and the expected text is empty, so
    // the test also works on machines without DMI data.
    std::string expected(std::istreambuf_iterator<char>(dmi), {});
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(ProcessInfo::hwModel(), expected);
    // Equal addresses show that repeated calls return a reference to the same stored string.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
}

// The counts are decimal text, not the raw bytes of an integer.
TEST(ProcessInfo, CoreAndThreadCountsAreDecimalTextWithinTheMachine)
{
    // These checks do not stop the test, so empty text is turned into 0 here instead of making
    // stoul throw.
    const auto number = [](const std::string& text) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
        return text.empty() ? 0UL : std::stoul(text);
    };
    const auto threads = number(ProcessInfo::threads());
    const auto cores = number(ProcessInfo::cores());
    EXPECT_EQ(threads, static_cast<unsigned long>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(cores, 1UL);
    EXPECT_LE(cores, threads);
    EXPECT_EQ(ProcessInfo::stringFromSysctl("machdep.cpu.thread_count"), ProcessInfo::threads());
    EXPECT_EQ(&ProcessInfo::cores(), &ProcessInfo::cores());

    // x86 processors report a family number; others report none.
    std::ifstream cpuInfo("/proc/cpuinfo");
    // The search below starts with a newline so that it matches only at the start of a line.
    const std::string text(std::istreambuf_iterator<char>(cpuInfo), {});
    if (text.find("\ncpu family") != std::string::npos) {
        // Called for the checks inside the lambda; the number itself is not needed.
        number(ProcessInfo::family());
    } else {
        EXPECT_EQ(ProcessInfo::family(), "");
    }
}

} // namespace
} // namespace bracken
