#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text over ICU. Every function takes and returns UTF-8; ill-formed input bytes are
// read as U+FFFD. "Characters" are extended grapheme clusters (what a user sees as one
// letter, emoji or flag); positions and lengths count them unless a name says otherwise.
namespace platform::Text {

// --- Characters (extended grapheme clusters) ---

// Byte offsets of every character boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

std::size_t graphemeCount(std::string_view text);

// Each character as its own UTF-8 string, in order.
std::vector<std::string> graphemes(std::string_view text);

// The first `count` characters (the whole text when it has fewer). Reads the text only as far as
// those characters reach.
std::string prefix(std::string_view text, std::size_t count);

// Bytes per character that wellFormedPrefix looks at: more than any letter, emoji or flag takes.
inline constexpr std::size_t longestPrefixCharacterBytes = 32;

// The first `count` characters of untrusted bytes (a reply body) for a log line or a message:
// nothing when the bytes they take are not well-formed UTF-8. Looks at no more than
// count * longestPrefixCharacterBytes bytes however long `bytes` is, so a character longer than
// that is cut.
std::optional<std::string> wellFormedPrefix(std::string_view bytes, std::size_t count);

// At most `maximumBytes` bytes of `text`, less a UTF-8 sequence they would cut; reads no further.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maximumBytes);

// The last `count` characters (the whole text when it has fewer).
std::string suffix(std::string_view text, std::size_t count);

// `length` characters starting at character `start`, clipped to the text.
std::string substring(std::string_view text, std::size_t start, std::size_t length);

// --- Normalisation and comparison ---

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// True when the two texts are canonically equivalent ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Full Unicode case mappings in the root locale ("ß" upper-cases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Caseless match: case folding over canonical equivalence. Returns <0, 0 or >0 by code point order
// of the folded texts.
int compareIgnoringCase(std::string_view a, std::string_view b);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True when `needle` occurs in `haystack` under the caseless match; an empty needle is never found.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
// The folded UTF-8 form that caseless matching compares: containsIgnoringCase(h, n) holds exactly
// when the key of a non-empty `n` is non-empty and occurs in the key of `h`. For matching one
// needle against many texts whose keys are made once.
std::string caselessSearchKey(std::string_view text);

// --- Unicode scalars ---

// The scalars of the text in order.
std::u32string scalars(std::string_view text);

// UTF-8 of the scalars; surrogates and values above U+10FFFF become U+FFFD.
std::string fromScalars(std::u32string_view scalars);

// --- Character sets ---

// Space separators (general category Zs) and tab; no line breaks.
bool isWhitespace(char32_t scalar);

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t scalar);

// isWhitespace or isNewline.
bool isWhitespaceOrNewline(char32_t scalar);

// Every punctuation general category (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool isPunctuation(char32_t scalar);

// True when the character (one grapheme cluster) starts with an alphabetic scalar of any script:
// "é", "ж" and "ب" are letters; digits, spaces, punctuation and symbols are not.
bool isLetter(std::string_view character);

// The text without the white space (isWhitespace) at both ends.
std::string trimmingWhitespace(std::string_view text);

// The text without white space and line breaks (isWhitespaceOrNewline) at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

} // namespace platform::Text
