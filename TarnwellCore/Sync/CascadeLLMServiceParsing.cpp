// CascadeLLMService: reading the models' answers and the text guards around them.
#include "TarnwellCore/Sync/CascadeLLMService.hpp"

#include <algorithm>
#include <array>

#include "Platform/Foundation/Text.hpp"
#include "Platform/Tokenizers/Utf8.hpp"
#include "TarnwellCore/Sync/ChatProviderTable.hpp"
#include "TarnwellCore/Sync/TwoFieldResponse.hpp"

namespace tarnwell {
namespace {

namespace Text = platform::Text;

// The quotation marks belong to the search text, so the bare word in ordinary prose does not
// match.
constexpr std::string_view quotedNormalizedKey = "\"normalized\"";
constexpr std::string_view fence = "```";
// Counted in characters, the unit in which stripCodeFence measures and cuts the text.
constexpr std::size_t fenceLength = 3;

// Polish letters with diacritics, each in both cases; the letter ó is not among them.
constexpr std::array<char32_t, 16> hallucinationLetters{
    U'\u0105', U'\u0104', U'\u0107', U'\u0106', U'\u0119', U'\u0118', U'\u0142', U'\u0141',
    U'\u0144', U'\u0143', U'\u015B', U'\u015A', U'\u017A', U'\u0179', U'\u017C', U'\u017B',
};

// Both rules open with two line feeds, so they stand as a section of their own behind whatever
// prompt they are appended to.
constexpr std::string_view englishRule =
    "\n\n### CRITICAL LANGUAGE RULE (non-negotiable):\nThe input below is in ENGLISH. Your output MUST be in "
    "ENGLISH. Do NOT translate to Russian or any other language under any circumstances. If you translate, your "
    "output will be discarded.";
constexpr std::string_view russianRule =
    "\n\n### CRITICAL LANGUAGE RULE (non-negotiable):\nThe input below is in RUSSIAN. Your output MUST be in "
    "RUSSIAN. Do NOT translate to English or any other language under any circumstances. If you translate, your "
    "output will be discarded.";

// Scripts of the language detection: ASCII letters only, and the basic Cyrillic block with Ё and ё.
constexpr double dominantShare = 0.7;
// An exclusive bound: four counted letters are too few for a verdict, five are enough.
constexpr std::size_t minimumLettersExclusive = 4;

const platform::Logger& parsingLog()
{
    static const platform::Logger log("com.tarnwell.core", "cascade");
    return log;
}

// The shared result for an unusable answer: the caller's own text unchanged, with no formatted
// variant.
NormalizationResult fallbackTo(std::string_view fallback)
{
    return NormalizationResult{.normalized = std::string(fallback), .formatted = std::nullopt};
}

// The answer holds a brace and, from the first brace on, the quoted key "normalized".
bool hasTwoFieldMarker(std::string_view text)
{
    const auto brace = text.find('{');
    return brace != std::string_view::npos && text.substr(brace).find(quotedNormalizedKey) != std::string_view::npos;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, because an empty text is found at every position and
// the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Line breaks, real or escaped, become single spaces and runs of spaces collapse to one.
std::string flattened(std::string_view text)
{
    std::string spaced(text);
    // The last two patterns are a backslash followed by a letter, which is what remains after JSON
    // decoding when the model escaped a line break twice.
    for (const std::string_view lineBreak : {"\r\n", "\n", "\r", "\\n", "\\r"}) {
        replaceAll(spaced, lineBreak, " ");
    }
    std::string joined;
    joined.reserve(spaced.size());
    std::size_t start = 0;
    // Copies the pieces between spaces and skips the empty ones, which also removes leading and
    // trailing spaces. For "a  b", the piece at 0 is "a", the one at 2 is empty and the one at 3
    // is "b", giving "a b". With no space left, `end` is the size, so `start` moves past it and
    // the loop stops.
    while (start <= spaced.size()) {
        const auto end = std::min(spaced.find(' ', start), spaced.size());
        if (end > start) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined.append(spaced, start, end - start);
        }
        start = end + 1;
    }
    return joined;
}

// Handles answers without the two-field marker. Any complete JSON value is refused, so an object
// with other keys, an array or a bare number such as 42 gives the fallback.
NormalizationResult parsePlainAnswer(std::string_view answer, std::string_view fallback)
{
    if (nlohmann::json::accept(answer)) {
        parsingLog().notice("[CascadeLLM] parseNormalizationContent: non-object JSON response (array or wrong "
                            "shape), falling back to input");
        return fallbackTo(fallback);
    }
    // Reached by text that opens like an object but does not parse, such as a reply cut off before
    // its closing brace.
    if (answer.starts_with('{')) {
        parsingLog().notice("[CascadeLLM] parseNormalizationContent: safety guard \u2014 plain-text branch got "
                            "{-prefixed content, falling back to input");
        return fallbackTo(fallback);
    }
    parsingLog().notice("[CascadeLLM] parseNormalizationContent: plain-text path (normalized=%{public}ld chars)",
                        Text::graphemeCount(answer));
    // Line breaks survive here, whereas the two-field path flattens them in its normalized text.
    return NormalizationResult{.normalized = CascadeLLMService::sanitizeModelUnicode(answer),
                               .formatted = std::nullopt};
}

// Trimming comes before unescaping, so a line break written as an escape at either end survives as
// a real one. A text of nothing but whitespace gives no variant instead of an empty one.
std::optional<std::string> formattedVariant(const std::optional<std::string>& decoded)
{
    if (!decoded) {
        return std::nullopt;
    }
    auto formatted = CascadeLLMService::sanitizeModelUnicode(
        CascadeLLMService::unescapeJSONStringLiterals(Text::trimmingWhitespaceAndNewlines(*decoded)));
    if (formatted.empty()) {
        return std::nullopt;
    }
    return formatted;
}

NormalizationResult parseTwoFieldAnswer(std::string_view answer, std::string_view fallback)
{
    // Drops any words the model put before the object. hasTwoFieldMarker has already found a
    // brace; without one, substr would throw.
    const auto json = answer.substr(answer.find('{'));
    if (!platform::utf8::codePoints(json)) {
        parsingLog().error("[CascadeLLM] parseNormalizationContent: UTF-8 conversion failed, falling back to input");
        return fallbackTo(fallback);
    }
    TwoFieldResponse decoded;
    try {
        decoded = TwoFieldResponse::decode(json);
    } catch (const nlohmann::json::exception& error) {
        parsingLog().error("[CascadeLLM] parseNormalizationContent: JSON parse failed (%{public}s), falling back to "
                           "input",
                           error.what());
        return fallbackTo(fallback);
    }
    const auto normalized = Text::trimmingWhitespaceAndNewlines(decoded.normalized);
    if (normalized.empty()) {
        parsingLog().notice("[CascadeLLM] parseNormalizationContent: decoded but normalized is empty, falling back "
                            "to input");
        return fallbackTo(fallback);
    }
    // Catches a reply nested in its own field, where the decoded text again starts with a brace
    // and holds the quoted key. Passing it on would hand raw JSON to the caller as the cleaned
    // text.
    if (normalized.starts_with('{') && normalized.find(quotedNormalizedKey) != std::string::npos) {
        parsingLog().notice("[CascadeLLM] parseNormalizationContent: normalized field itself is raw JSON \u2014 "
                            "falling back to input");
        return fallbackTo(fallback);
    }
    // Only the normalized text is flattened to one line; the formatted variant keeps its line
    // breaks.
    auto result = NormalizationResult{.normalized = CascadeLLMService::sanitizeModelUnicode(flattened(normalized)),
                                      .formatted = std::nullopt};
    parsingLog().notice("[CascadeLLM] parseNormalizationContent: two-field JSON parsed OK (normalized=%{public}ld "
                        "chars, formatted=%{public}ld chars)",
                        Text::graphemeCount(result.normalized),
                        decoded.formatted ? Text::graphemeCount(*decoded.formatted) : 0);
    // A missing or blank formatted text does not spoil the result, as the normalized text has
    // already been accepted.
    result.formatted = formattedVariant(decoded.formatted);
    return result;
}

} // namespace

// Trims, removes a code fence, then lets the marker choose between the two parsers. Trimming has
// to come first, because stripCodeFence looks for the fence at the very start and end.
NormalizationResult CascadeLLMService::parseNormalizationContent(std::string_view content, std::string_view fallback)
{
    const auto trimmed = Text::trimmingWhitespaceAndNewlines(content);
    if (trimmed.empty()) {
        parsingLog().notice("[CascadeLLM] parseNormalizationContent: empty content, falling back to input");
        return fallbackTo(fallback);
    }
    const auto answer = stripCodeFence(trimmed);
    return hasTwoFieldMarker(answer) ? parseTwoFieldAnswer(answer, fallback) : parsePlainAnswer(answer, fallback);
}

std::string CascadeLLMService::stripCodeFence(std::string_view text)
{
    const auto length = Text::graphemeCount(text);
    // Six characters or fewer leave no room for content between two fences, so six backticks alone
    // come back unchanged.
    if (!text.starts_with(fence) || !text.ends_with(fence) || length <= 2 * fenceLength) {
        return std::string(text);
    }
    const auto inner =
        Text::trimmingWhitespaceAndNewlines(Text::substring(text, fenceLength, length - 2 * fenceLength));
    // By character: a CR LF pair is one character, so a fence with CR LF line ends keeps its tag line.
    const auto boundaries = Text::graphemeBoundaries(inner);
    // Looks for the first line feed, and both outcomes return there. With "json", a line feed and
    // "{}" inside the fence, the first line is all letters and "{}" is returned. A first line such
    // as "{" is content, so the whole inner text is kept.
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        if (std::string_view(inner).substr(boundaries[i], boundaries[i + 1] - boundaries[i]) != "\n") {
            continue;
        }
        const auto tag = Text::trimmingWhitespaceAndNewlines(std::string_view(inner).substr(0, boundaries[i]));
        const auto tagCharacters = Text::graphemes(tag);
        // all_of is true for an empty range, so an empty first line needs its own check to not
        // pass as a tag.
        const bool isLanguageTag =
            !tagCharacters.empty() &&
            std::all_of(tagCharacters.begin(), tagCharacters.end(), [](const auto& c) { return Text::isLetter(c); });
        return isLanguageTag ? Text::trimmingWhitespaceAndNewlines(std::string_view(inner).substr(boundaries[i + 1]))
                             : inner;
    }
    // Without a line feed there is no tag line, so even a single word between the fences counts as
    // content.
    return inner;
}

std::string CascadeLLMService::unescapeJSONStringLiterals(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            continue; // the next character is read on its own
        }
        // Moves onto the second character of the pair; the loop's own increment then steps past
        // it.
        ++i;
    }
    return out;
}

// Turns the Unicode hyphen and the non-breaking hyphen into "-", and the two no-break spaces into
// a plain space. En and em dashes stay as they are.
std::string CascadeLLMService::sanitizeModelUnicode(std::string_view text)
{
    auto scalars = Text::scalars(text);
    for (auto& scalar : scalars) {
        if (scalar == U'\u2010' || scalar == U'\u2011') {
            scalar = U'-';
        } else if (scalar == U'\u00A0' || scalar == U'\u202F') {
            scalar = U' ';
        }
    }
    return Text::fromScalars(scalars);
}

// A single listed letter anywhere in the text is enough.
bool CascadeLLMService::containsHallucinationSignal(std::string_view text)
{
    const auto scalars = Text::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return std::find(hallucinationLetters.begin(), hallucinationLetters.end(), scalar) !=
               hallucinationLetters.end();
    });
}

// Shares are taken of the counted letters only, so digits, punctuation and other scripts carry no
// weight. With 8 Cyrillic and 2 Latin letters the share is 0.8 and the answer "ru"; with 7 and 3
// it is exactly 0.7, which is not above the limit, so there is no verdict.
std::optional<std::string> CascadeLLMService::detectDominantLanguage(std::string_view text)
{
    std::size_t latin = 0;
    std::size_t cyrillic = 0;
    for (const char32_t scalar : Text::scalars(text)) {
        if ((scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z')) {
            ++latin;
        } else if ((scalar >= U'\u0410' && scalar <= U'\u044F') || scalar == U'\u0401' || scalar == U'\u0451') {
            ++cyrillic;
        }
    }
    const auto total = latin + cyrillic;
    if (total <= minimumLettersExclusive) {
        return std::nullopt;
    }
    if (static_cast<double>(cyrillic) / static_cast<double>(total) > dominantShare) {
        return "ru";
    }
    if (static_cast<double>(latin) / static_cast<double>(total) > dominantShare) {
        return "en";
    }
    return std::nullopt;
}

// An absent language or any code other than "en" and "ru" leaves the prompt unchanged.
std::string CascadeLLMService::appendLanguageConstraint(std::string_view prompt,
                                                        const std::optional<std::string>& language)
{
    std::string constrained(prompt);
    if (language == "en") {
        constrained += englishRule;
    } else if (language == "ru") {
        constrained += russianRule;
    }
    return constrained;
}

// Matches in any letter case, with an underscore or a space between the words.
bool CascadeLLMService::mentionsResponseFormatParam(std::string_view body)
{
    const auto lowered = Text::lowercased(body);
    return lowered.find("response_format") != std::string::npos || lowered.find("response format") != std::string::npos;
}

// Both Groq rows share the label "groq" and are told apart by tier alone. The model comes from the
// row itself, so a change in the table carries over, but a new row is labelled "unknown" until it
// gets a branch here.
CascadeLLMService::TrackingTuple CascadeLLMService::trackingTuple(const Provider& provider)
{
    const auto labels = [&](std::string label, std::string tier) {
        return TrackingTuple{.provider = std::move(label), .model = provider.model, .tier = std::move(tier)};
    };
    if (provider.name == ChatProviderTable::groqFree) {
        return labels("groq", "free");
    }
    if (provider.name == ChatProviderTable::geminiFlashLite) {
        return labels("gemini", "live");
    }
    if (provider.name == ChatProviderTable::groqPaid) {
        return labels("groq", "paid");
    }
    if (provider.name == ChatProviderTable::deepSeek) {
        return labels("deepseek", "");
    }
    return labels("unknown", "");
}

} // namespace tarnwell
