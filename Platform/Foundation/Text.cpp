/*
 * Works on UTF-8 text by characters, by scalars and by caseless or canonical keys. Character
 * functions share one path: ICU's break iterator yields byte offsets, and the results are cut from
 * the original bytes at those offsets. Comparison and case functions instead convert to UTF-16,
 * transform there and convert back or compare. Scalar functions and trimming decode the bytes
 * directly, without an iterator or a conversion. The only state kept between calls is one break
 * iterator per thread, which has to be given its text anew on each use.
 */
#include "Platform/Foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace platform::Text {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// ICU reports failure through a status code and not by throwing; warnings are not failures and
// pass through here.
void throwIfFailed(UErrorCode status, const char* what)
{
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
    }
}

// Break iterators are costly to create and not thread-safe; each thread keeps its own.
icu::BreakIterator& characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        throwIfFailed(status, "grapheme break iterator");
        return made;
    }();
    return *iterator;
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Ill-formed bytes become U+FFFD in this conversion, so everything built on it, such as nfc and
// the case mappings, gives well-formed output even for broken input.
icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The instance belongs to ICU and is shared, so callers get a reference and must not delete it.
const icu::Normalizer2& normalizer(bool compose)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    throwIfFailed(status, "normalizer");
    return *instance;
}

icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(compose).normalize(text, status);
    throwIfFailed(status, "normalize");
    return out;
}

// Canonical caseless key: NFC(fold(NFD(text))).
icu::UnicodeString caselessKey(std::string_view text)
{
    // Folding works on decomposed text so that equivalent spellings meet: both "É" and "E" +
    // U+0301 become "e" + U+0301 here, and the last step composes that to "é".
    icu::UnicodeString decomposed = normalized(toUnicode(text), false);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    return normalized(decomposed, true);
}

// Decodes the scalar at `offset`, advancing it; ill-formed bytes give U+FFFD.
char32_t nextScalar(std::string_view text, std::size_t& offset)
{
    auto index = static_cast<int32_t>(offset);
    UChar32 scalar = 0;
    // U8_NEXT moves the index by at least one byte even on ill-formed input, which is what lets
    // the loops over a text end. It reads a byte straight away, so `offset` must be less than the
    // size. A negative scalar marks an ill-formed sequence.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), scalar);
    offset = static_cast<std::size_t>(index);
    return scalar < 0 ? replacementCharacter : static_cast<char32_t>(scalar);
}

// Offset of the start of the scalar that ends at `end`.
std::size_t previousScalarStart(std::string_view text, std::size_t end)
{
    auto index = static_cast<int32_t>(end);
    UChar32 scalar = 0;
    // Steps back at least one byte, so `end` must be greater than 0.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, scalar);
    (void)scalar;
    return static_cast<std::size_t>(index);
}

// Drops scalars from the front, then from the back, while the predicate accepts them. The back
// loop stops at `begin`, so a text made up wholly of dropped scalars gives an empty result.
// Ill-formed bytes are tested as U+FFFD, and when that is not dropped they end the trim and are
// copied unchanged.
template <typename Predicate>
std::string trimming(std::string_view text, Predicate drop)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!drop(nextScalar(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previousScalarStart(text, end);
        std::size_t probe = start;
        if (!drop(nextScalar(text, probe))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// Encodes one scalar by its size, leading bits in the first byte and six bits in each byte after
// it. U+00E9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates and values out
// of range are replaced first, as they have no valid UTF-8 form.
void appendUtf8(std::string& out, char32_t scalar)
{
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

} // namespace

namespace {

// Offset 0 and the ends of the first `count` characters (fewer when the text ends first); the text
// is read no further than the break after the last of them needs.
std::vector<std::size_t> boundariesOfFirst(std::string_view text, std::size_t count)
{
    std::vector<std::size_t> boundaries{0};
    if (text.empty() || count == 0) return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    // A UText over UTF-8 makes the iterator report byte offsets into `text` itself, with no UTF-16
    // copy and no mapping back.
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    throwIfFailed(status, "open text");
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(utext.get(), status);
    throwIfFailed(status, "grapheme break iterator");
    for (int32_t at = iterator.next(); at != icu::BreakIterator::DONE; at = iterator.next()) {
        boundaries.push_back(static_cast<std::size_t>(at));
        // The vector also holds the leading 0, so it has more than `count` entries once `count`
        // characters have ended. With the largest size_t as `count` this never holds and the whole
        // text is walked.
        if (boundaries.size() > count) break;
    }
    // Detach from the UText before it is closed.
    icu::UnicodeString empty;
    iterator.setText(empty);
    return boundaries;
}

// The bytes of `text` up to the end of its last complete UTF-8 sequence.
std::string_view withoutCutSequence(std::string_view text)
{
    auto length = static_cast<int32_t>(text.size());
    U8_TRUNCATE_IF_INCOMPLETE(reinterpret_cast<const uint8_t*>(text.data()), 0, length);
    return text.substr(0, static_cast<std::size_t>(length));
}

// Stops at the first ill-formed sequence; an empty text is well-formed.
bool isWellFormed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

} // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text)
{
    return boundariesOfFirst(text, std::numeric_limits<std::size_t>::max());
}

std::size_t graphemeCount(std::string_view text)
{
    // The boundaries always include 0, so the subtraction cannot wrap: an empty text has one
    // boundary and counts 0.
    return graphemeBoundaries(text).size() - 1;
}

std::vector<std::string> graphemes(std::string_view text)
{
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    std::vector<std::string> out;
    out.reserve(bounds.size() - 1);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        out.emplace_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    }
    return out;
}

std::string substring(std::string_view text, std::size_t start, std::size_t length)
{
    // `start + length` could wrap round for a huge length, so the sum is capped at the largest
    // size_t, which reads to the end of the text.
    const std::size_t end = length > std::numeric_limits<std::size_t>::max() - start ? std::numeric_limits<std::size_t>::max()
                                                                                     : start + length;
    const std::vector<std::size_t> bounds = boundariesOfFirst(text, end);
    const std::size_t count = bounds.size() - 1;
    // Both ends are clipped to the characters found. For "héllo" with start 1 and length 3, the
    // boundaries read are 0, 1, 3, 4, 5; first is 1 and last is 4, so bytes 1 to 5 give "éll". A
    // start past the end gives an empty text.
    const std::size_t first = std::min(start, count);
    const std::size_t last = first + std::min(length, count - first);
    return std::string(text.substr(bounds[first], bounds[last] - bounds[first]));
}

std::string prefix(std::string_view text, std::size_t count)
{
    return substring(text, 0, count);
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t maximumBytes)
{
    return text.size() <= maximumBytes ? text : withoutCutSequence(text.substr(0, maximumBytes));
}

std::optional<std::string> wellFormedPrefix(std::string_view bytes, std::size_t count)
{
    // The division tests for overflow before multiplying; a count that large simply allows all the
    // bytes. A count of 10 looks at 320 bytes at most.
    const std::size_t reach =
        count > std::numeric_limits<std::size_t>::max() / longestPrefixCharacterBytes ? bytes.size()
                                                                                      : count * longestPrefixCharacterBytes;
    // A sequence split by the window's edge is removed before the check, so the cut itself does
    // not make good text look ill-formed. Input that fits the window is not trimmed, and an
    // incomplete sequence at its end is refused.
    const std::string_view window = prefixWithinBytes(bytes, reach);
    if (!isWellFormed(window)) return std::nullopt;
    return prefix(window, count);
}

std::string suffix(std::string_view text, std::size_t count)
{
    // Characters are found from the front, so the whole text is walked even for a short suffix.
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    const std::size_t total = bounds.size() - 1;
    const std::size_t first = total - std::min(count, total);
    return std::string(text.substr(bounds[first]));
}

std::string nfc(std::string_view text)
{
    return toUtf8(normalized(toUnicode(text), true));
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    // Identical bytes are equivalent, which spares the two normalisations in the common case.
    return a == b || normalized(toUnicode(a), true) == normalized(toUnicode(b), true);
}

std::string lowercased(std::string_view text)
{
    return toUtf8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text)
{
    return toUtf8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}

int compareIgnoringCase(std::string_view a, std::string_view b)
{
    // Code point order differs from plain UTF-16 order above the surrogates: U+1F600 starts with
    // unit 0xD83D, which would sort before U+FF01, while here it sorts after.
    return caselessKey(a).compareCodePointOrder(caselessKey(b));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return compareIgnoringCase(a, b) == 0;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle)
{
    if (needle.empty()) return false;
    const icu::UnicodeString key = caselessKey(needle);
    return !key.isEmpty() && caselessKey(haystack).indexOf(key) >= 0;
}

std::string caselessSearchKey(std::string_view text)
{
    std::string out;
    caselessKey(text).toUTF8String(out);
    return out;
}

std::u32string scalars(std::string_view text)
{
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string does
    // not grow while decoding.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        out += nextScalar(text, offset);
    }
    return out;
}

std::string fromScalars(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (char32_t scalar : scalars) appendUtf8(out, scalar);
    return out;
}

bool isWhitespace(char32_t scalar)
{
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t scalar)
{
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    return isWhitespace(scalar) || isNewline(scalar);
}

bool isPunctuation(char32_t scalar)
{
    return u_ispunct(static_cast<UChar32>(scalar)) != 0;
}

bool isLetter(std::string_view character)
{
    // Only the first scalar decides, so a letter followed by combining marks is still a letter,
    // and an empty text is not one.
    const auto characterScalars = scalars(character);
    return !characterScalars.empty() &&
           u_hasBinaryProperty(static_cast<UChar32>(characterScalars.front()), UCHAR_ALPHABETIC);
}

std::string trimmingWhitespace(std::string_view text)
{
    return trimming(text, isWhitespace);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text)
{
    return trimming(text, isWhitespaceOrNewline);
}

} // namespace platform::Text
