/*
 * Checks text operations on UTF-8 strings that count in user-perceived characters (extended
 * grapheme clusters) or in Unicode scalars instead of bytes. The shared samples below each form
 * one character out of one or more scalars, so code that splits by byte or by scalar gives a wrong
 * count or a broken slice. Later tests cover normalisation, case, search, classification and
 * trimming, then ill-formed input, how far a prefix may read, and use from several threads.
 */
#include "Platform/Foundation/Text.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

const std::string eAcute = "\u00E9";      // é precomposed
const std::string eCombining = "e\u0301"; // e + combining acute
// Four emoji tied together by three zero-width joiners: 7 scalars and 4 * 4 + 3 * 3 = 25 bytes
// that count as one character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// A flag is a pair of regional indicator letters, so a run of them has to be split two by two.
const std::string flagFR = "\U0001F1EB\U0001F1F7";
const std::string flagDE = "\U0001F1E9\U0001F1EA";
const std::string thumbsMedium = "\U0001F44D\U0001F3FD"; // thumbs up + skin tone
const std::string hangulJamo = "\u1112\u1161\u11AB";     // 한 as three jamo

struct CountCase {
    std::string text;
    std::size_t characters;
};

TEST(TextTest, CountsExtendedGraphemeClusters)
{
    // Two flags in a row are four indicators but two characters. CR LF is one character, so
    // "a\r\nb" counts 3, and a letter keeps all the marks that follow it.
    const std::vector<CountCase> cases = {
        {"", 0},
        {"abc", 3},
        {eAcute, 1},
        {eCombining, 1},
        {"a\u0301\u0302\u0303b", 2},
        {family, 1},
        {flagFR + flagDE, 2},
        {thumbsMedium, 1},
        {"a\r\nb", 3},
        {"\r\n\r\n", 2},
        {hangulJamo, 1},
        {"\u041F\u0440\u0438\u0432\u0435\u0442", 6}, // Привет
        {"\xFF\xFE", 2},                             // ill-formed bytes count one each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::graphemeCount(c.text), c.characters) << c.text;
        EXPECT_EQ(Text::graphemes(c.text).size(), c.characters) << c.text;
    }
}

TEST(TextTest, GraphemesKeepEveryByteInOrder)
{
    const std::string text = "x" + eCombining + family + "\r\n" + flagFR + thumbsMedium;
    const std::vector<std::string> parts = Text::graphemes(text);
    ASSERT_EQ(parts, (std::vector<std::string>{"x", eCombining, family, "\r\n", flagFR, thumbsMedium}));
    // The boundaries include the end of the text, so the last character can be sliced like the
    // others.
    EXPECT_EQ(Text::graphemeBoundaries(text).back(), text.size());
}

TEST(TextTest, SlicesByCharactersNeverSplittingOne)
{
    // Six characters: 0 is the accented e, 1 the family, 2 the line break, 3 and 4 the flags, 5
    // the z. substring takes a start and a length, so (2, 2) gives the line break and the first
    // flag.
    const std::string text = eCombining + family + "\r\n" + flagFR + flagDE + "z";
    EXPECT_EQ(Text::prefix(text, 0), "");
    EXPECT_EQ(Text::prefix(text, 2), eCombining + family);
    EXPECT_EQ(Text::prefix(text, 99), text);
    EXPECT_EQ(Text::suffix(text, 2), flagDE + "z");
    EXPECT_EQ(Text::suffix(text, 99), text);
    EXPECT_EQ(Text::suffix(text, 0), "");
    EXPECT_EQ(Text::substring(text, 2, 2), "\r\n" + flagFR);
    // A length past the end is cut to what is left, and a start at or past the end gives an empty
    // string.
    EXPECT_EQ(Text::substring(text, 5, 10), "z");
    EXPECT_EQ(Text::substring(text, 6, 1), "");
    EXPECT_EQ(Text::substring(text, 99, 1), "");
}

TEST(TextTest, NormalisesToNfcAndComparesCanonically)
{
    EXPECT_EQ(Text::nfc(eCombining), eAcute);
    // Normalising also composes the three jamo into one precomposed syllable.
    EXPECT_EQ(Text::nfc(hangulJamo), "\uD55C");
    EXPECT_EQ(Text::nfc("plain"), "plain");
    EXPECT_TRUE(Text::canonicallyEqual("caf" + eAcute, "caf" + eCombining));
    // Combining marks in a different order but of different classes are equivalent.
    EXPECT_TRUE(Text::canonicallyEqual("a\u0323\u0301", "a\u0301\u0323"));
    // Canonical equality ignores how an accent is encoded, not whether it is there.
    EXPECT_FALSE(Text::canonicallyEqual("e", eAcute));
    // Compatibility variants are not canonical equivalents.
    EXPECT_FALSE(Text::canonicallyEqual("\uFB01", "fi"));
}

TEST(TextTest, MapsCaseWithFullUnicodeMappings)
{
    EXPECT_EQ(Text::lowercased("HeLLo \u00C9T\u00C9"), "hello \u00E9t\u00E9");
    // Upper-casing can lengthen the text, because one sharp s becomes two letters. Code must not
    // assume that the length stays the same.
    EXPECT_EQ(Text::uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(Text::lowercased("\u041F\u0420\u0418\u0412\u0415\u0422"), "\u043F\u0440\u0438\u0432\u0435\u0442");
    EXPECT_EQ(Text::uppercased(family), family);
}

struct CaselessCase {
    std::string a;
    std::string b;
    bool equal;
};

// Upper and lower case, sharp s against SS, and precomposed against combining accents all compare
// equal, also when they are mixed in one pair.
TEST(TextTest, ComparesIgnoringCaseOverCanonicalEquivalence)
{
    const std::vector<CaselessCase> cases = {
        {"Hello", "hELLO", true},
        {"Stra\u00DFe", "STRASSE", true},
        {"\u00C9cole", "e\u0301COLE", true},
        {"\u00C5", "a\u030A", true},
        {"abc", "abd", false},
        {"", "", true},
        {"a", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
    // Plain byte order would give the opposite answer in both checks, since ASCII capitals sort
    // before small letters. Only the sign of the result is checked.
    EXPECT_LT(Text::compareIgnoringCase("apple", "BANANA"), 0);
    EXPECT_GT(Text::compareIgnoringCase("Zebra", "apple"), 0);
}

TEST(TextTest, ContainsIgnoringCase)
{
    EXPECT_TRUE(Text::containsIgnoringCase("Die Stra\u00DFe ist lang", "STRASSE"));
    EXPECT_TRUE(Text::containsIgnoringCase("Caf\u00C9 au lait", "cafe\u0301"));
    EXPECT_TRUE(Text::containsIgnoringCase("\u041F\u0420\u0418\u0412\u0415\u0422 world", "\u043F\u0440\u0438"));
    EXPECT_TRUE(Text::containsIgnoringCase("ab", "AB"));
    EXPECT_FALSE(Text::containsIgnoringCase("hello", "world"));
    // An empty needle is never found, unlike with std::string::find, which reports it at position
    // 0.
    EXPECT_FALSE(Text::containsIgnoringCase("hello", ""));
    EXPECT_FALSE(Text::containsIgnoringCase("", "a"));
}

// A caller can compute the key of a text once and then search it with a plain byte find. This test
// holds that shortcut to the same answers as containsIgnoringCase, ill-formed bytes included.
TEST(TextTest, SearchKeysMatchExactlyWhenContainsIgnoringCaseDoes)
{
    const std::pair<std::string, std::string> pairs[] = {
        {"Die Stra\u00DFe ist lang", "STRASSE"}, // full folding
        {"Caf\u00C9 au lait", "cafe\u0301"},     // canonical equivalence
        {"\u041F\u0420\u0418\u0412\u0415\u0422 world", "\u043F\u0440\u0438"},
        {"hello", "world"},
        {"hello", ""},
        {"a\xC3", "a"}, // ill-formed bytes
    };
    for (const auto& [haystack, needle] : pairs) {
        const std::string key = Text::caselessSearchKey(needle);
        // The check for an empty key is needed because find would match it everywhere, while
        // containsIgnoringCase says no.
        const bool found = !key.empty() && Text::caselessSearchKey(haystack).find(key) != std::string::npos;
        EXPECT_EQ(found, Text::containsIgnoringCase(haystack, needle)) << haystack << " / " << needle;
    }
}

TEST(TextTest, IteratesUnicodeScalars)
{
    const std::string text = "a" + eCombining + flagFR;
    // Scalars are finer than characters: the accented e gives two and the flag gives two, so three
    // characters become five scalars.
    EXPECT_EQ(Text::scalars(text), (std::u32string{U'a', U'e', 0x0301, 0x1F1EB, 0x1F1F7}));
    EXPECT_EQ(Text::fromScalars(Text::scalars(text)), text);
    EXPECT_EQ(Text::scalars("a\xC3"), (std::u32string{U'a', 0xFFFD})); // truncated sequence
    // A lone surrogate and a value above 0x10FFFF cannot be encoded in UTF-8, so each becomes the
    // replacement character.
    EXPECT_EQ(Text::fromScalars(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(TextTest, ClassifiesWhitespaceNewlinesAndPunctuation)
{
    // Tabs and the no-break spaces count as whitespace, but line breaks do not; the next loop
    // checks that the two sets stay apart.
    for (char32_t c : {U' ', U'\t', char32_t{0x00A0}, char32_t{0x2003}, char32_t{0x202F}, char32_t{0x3000}}) {
        EXPECT_TRUE(Text::isWhitespace(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_TRUE(Text::isWhitespaceOrNewline(c));
    }
    for (char32_t c :
         {U'\n', U'\r', char32_t{0x0B}, char32_t{0x0C}, char32_t{0x85}, char32_t{0x2028}, char32_t{0x2029}}) {
        EXPECT_FALSE(Text::isWhitespace(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_TRUE(Text::isNewline(c));
        EXPECT_TRUE(Text::isWhitespaceOrNewline(c));
    }
    // The zero-width space is in neither set despite its name.
    for (char32_t c : {U'a', char32_t{0x200B}, U'_'}) {
        EXPECT_FALSE(Text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'.', U',', U'-', U'_', U'(', U'"', U'\'', char32_t{0xBF}, char32_t{0xAB}, char32_t{0x2026},
                       char32_t{0x201C}, char32_t{0x3002}}) {
        EXPECT_TRUE(Text::isPunctuation(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Currency, math and modifier signs are symbols in Unicode, not punctuation, even though they
    // are ASCII marks like the ones above.
    for (char32_t c : {U'$', U'+', U'a', U' ', U'^', char32_t{0x1F600}}) {
        EXPECT_FALSE(Text::isPunctuation(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TextTest, LettersOfAnyScriptAreLetters)
{
    // The argument is a whole character, so a letter with a combining mark is a letter, while the
    // mark alone is not.
    for (const char* letter : {"a", "Z", "\u00E9", "e\u0301", "\u0436", "\u0628", "\u6F22"}) {
        EXPECT_TRUE(Text::isLetter(letter)) << letter;
    }
    for (const char* other : {"", "1", " ", "-", "+", "\U0001F600", "\u0301"}) {
        EXPECT_FALSE(Text::isLetter(other)) << other;
    }
}

TEST(TextTest, TrimsByScalarSets)
{
    const std::string padded = " \t\u00A0 hi there \r\n\u2028";
    // Trimming stops at the first scalar outside the set. The text ends in a line separator, which
    // is not whitespace here, so nothing comes off the right side.
    EXPECT_EQ(Text::trimmingWhitespace(padded), "hi there \r\n\u2028");
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(padded), "hi there");
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(" \n\t "), "");
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(""), "");
    EXPECT_EQ(Text::trimmingWhitespace("\nx\n"), "\nx\n");
    // The joiners inside the emoji are left alone, as only the two ends are trimmed.
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(" " + family + " "), family);
    // An ill-formed byte is content and is neither dropped nor replaced.
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(" \xFF "), "\xFF");
}

// Arbitrary bytes never crash or read out of bounds (the address sanitizer watches), and the
// characters always cover the input exactly.
TEST(TextTest, CopesWithArbitraryBytes)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 24, '\0');
        // About one byte in four is drawn from 0xE0 to 0xFF, which holds the lead bytes of three-
        // and four-byte sequences. This makes truncated and broken sequences far more common than
        // uniform bytes would.
        for (char& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? 0xE0 + random() % 0x20 : random());
        std::string joined;
        for (const std::string& part : Text::graphemes(bytes)) joined += part;
        ASSERT_EQ(joined, bytes);
        // The results of these three calls are ignored; they run for the sake of the memory
        // checks.
        Text::nfc(bytes);
        Text::containsIgnoringCase(bytes, "a");
        Text::trimmingWhitespaceAndNewlines(bytes);
        ASSERT_LE(Text::suffix(bytes, 2).size(), bytes.size());
        // A scalar takes up at least one byte of input, replaced ones included, so there can never
        // be more scalars than bytes.
        ASSERT_LE(Text::scalars(bytes).size(), bytes.size());
    }
}

// A long text whose bytes past the first page cannot be read: touching them ends the process.
class GuardedText {
public:
    // Copies at most one page of head and reports claimedSize as the length. The guard only works
    // if claimedSize is larger than a page, since the first page is readable.
    GuardedText(std::string_view head, std::size_t claimedSize) : size_(claimedSize)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = page + claimedSize;
        // Reserves the whole range without access, then opens just the first page. No memory is
        // committed for the rest, so a very large claimed size costs almost nothing.
        memory_ = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory_ == MAP_FAILED || mprotect(memory_, page, PROT_READ | PROT_WRITE) != 0) {
            throw std::runtime_error("cannot map a guarded text");
        }
        // Fills the page with spaces first, so that the bytes after head are valid text and not
        // zeros.
        std::memset(memory_, ' ', page);
        std::memcpy(memory_, head.data(), std::min(head.size(), page));
    }
    ~GuardedText() { munmap(memory_, mapped_); }
    // A copy would unmap the same memory a second time.
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    // The view points into the mapping and must not be used after this object is gone.
    std::string_view text() const { return {static_cast<const char*>(memory_), size_}; }

private:
    std::size_t size_;
    std::size_t mapped_ = 0;
    void* memory_ = nullptr;
};

TEST(TextTest, PrefixesReadOnlyAsFarAsTheirCharactersReach)
{
    // Claims 64 * 2^20 = 67,108,864 bytes with only 29 bytes of head. A call that measured or
    // segmented the whole text first would hit the closed pages and crash.
    const GuardedText body("ab" + family + "cd", std::size_t{64} << 20);
    EXPECT_EQ(Text::prefix(body.text(), 3), "ab" + family);
    EXPECT_EQ(Text::substring(body.text(), 1, 2), "b" + family);
    EXPECT_EQ(Text::wellFormedPrefix(body.text(), 5), "ab" + family + "cd");
}

TEST(TextTest, WellFormedPrefixRefusesOnlyIllFormedBytesItTakes)
{
    // One byte short of two characters' worth of the limit, so the sequence that follows begins on
    // the last byte looked at when two characters are asked for and its remaining bytes lie
    // outside.
    const std::string cut = std::string(Text::longestPrefixCharacterBytes * 2 - 1, 'a') + "Ã©";
    const struct {
        std::string bytes;
        std::size_t count;
        std::optional<std::string> expected;
        const char* reason;
    } cases[] = {
        {"plain", 3, "pla", "text is cut by characters"},
        {eCombining + "x", 1, eCombining, "a combining mark stays with its letter"},
        {std::string("ab\xff", 3), 3, std::nullopt, "an ill-formed byte among the characters taken"},
        {std::string("ab\xed\xa0\x80", 5), 5, std::nullopt, "an encoded surrogate is not UTF-8"},
        {cut, 2, "aa",
         "a sequence cut at the end of the bytes looked at is left out, not refused"},
        {"ok" + std::string(Text::longestPrefixCharacterBytes * 4, 'x') + "\xff", 2, "ok",
         "ill-formed bytes past the looked-at part are never read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::wellFormedPrefix(c.bytes, c.count), c.expected) << c.reason;
    }
}

TEST(TextTest, SegmentsOnManyThreadsAtOnce)
{
    const std::string text = family + eCombining + "\r\n" + flagFR;
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each one writes its own element and the vector never
    // reallocates under them.
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        // The index is captured by value because the loop changes t while the threads are running.
        threads.emplace_back([&, t] {
            std::size_t total = 0;
            for (int i = 0; i < 200; ++i) total += Text::graphemeCount(text);
            counts[t] = total;
        });
    }
    for (auto& thread : threads) thread.join();
    // The text has 4 characters (family, accented e, line break, flag), counted 200 times per
    // thread, which makes 800. Any state shared between calls would show up as a wrong total or a
    // data race.
    for (std::size_t count : counts) EXPECT_EQ(count, 800u);
}

} // namespace
} // namespace platform
