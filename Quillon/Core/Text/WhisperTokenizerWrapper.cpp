/*
 * Adapts a tokenizer of the library to the engine's 64-bit ids and groups tokens into words for
 * word timestamps. The constructor resolves the special ids first and the language ids after them,
 * because the language lookup compares against the special ones. Ids are narrowed to int on the
 * way into the library and widened on the way out. Word splitting guesses the language from the
 * decoded text, then cuts the tokens at whole characters; for spaced scripts the resulting pieces
 * are merged again into words.
 */
#include "Quillon/Core/Text/WhisperTokenizerWrapper.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Quillon/Core/Text/NaturalLanguage.hpp"
#include "Quillon/Utilities/Constants.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace quillon {
namespace {

// Decoded text shows this where the bytes do not form a whole character, so it marks a character
// that is still split between tokens.
constexpr char32_t replacementCharacter = U'\uFFFD';

// A plain cast could wrap a large id onto a valid one: 4294967296 would become 0.
std::vector<int> libraryIds(const std::vector<std::int64_t>& tokens)
{
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto token : tokens) {
        // An id no vocabulary can hold decodes to nothing, like any other unknown id.
        const bool fits = token >= 0 && token <= std::numeric_limits<int>::max();
        ids.push_back(fits ? static_cast<int>(token) : -1);
    }
    return ids;
}

// " ," trims to one punctuation scalar and counts, while "..." has three and does not.
bool isLonePunctuation(const std::string& piece)
{
    const auto scalars = platform::Text::scalars(platform::Text::trimmingWhitespace(piece));
    return scalars.size() == 1 && platform::Text::isPunctuation(scalars.front());
}

// A language that could not be determined gives false, so such text is split on spaces.
bool splitsOnUnicode(const std::optional<std::string>& language)
{
    static constexpr std::array<std::string_view, 6> codes{"zh", "ja", "th", "lo", "my", "yue"};
    return language && std::find(codes.begin(), codes.end(), *language) != codes.end();
}

} // namespace

// Members are initialised in their declaration order: both lookups need tokenizer_, which must not
// be null, and findLanguageTokens also needs specialTokens_.
WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const platform::Tokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)),
      tokenizerFolder_(std::move(tokenizerFolder)),
      specialTokens_(findSpecialTokens()),
      allLanguageTokens_(findLanguageTokens())
{
}

std::int64_t WhisperTokenizerWrapper::idOr(std::string_view token, std::int64_t fallback) const
{
    return tokenizer_->convertTokenToId(token).value_or(fallback);
}

SpecialTokens WhisperTokenizerWrapper::findSpecialTokens() const
{
    // endToken and specialTokenBegin come from the same token, so the end token itself counts as
    // special wherever ids are compared with >=.
    return {
        .endToken = idOr("<|endoftext|>", 50257),
        .englishToken = idOr("<|en|>", 50259),
        .noSpeechToken = idOr("<|nospeech|>", 50362),
        .noTimestampsToken = idOr("<|notimestamps|>", 50363),
        .specialTokenBegin = idOr("<|endoftext|>", 50257),
        .startOfPreviousToken = idOr("<|startofprev|>", 50361),
        .startOfTranscriptToken = idOr("<|startoftranscript|>", 50258),
        .timeTokenBegin = idOr("<|0.00|>", 50364),
        .transcribeToken = idOr("<|transcribe|>", 50359),
        .translateToken = idOr("<|translate|>", 50358),
        .whitespaceToken = idOr(" ", 220),
    };
}

std::set<std::int64_t> WhisperTokenizerWrapper::findLanguageTokens() const
{
    std::set<std::int64_t> tokens;
    for (const auto& [name, code] : Constants::languages()) {
        const auto id = tokenizer_->convertTokenToId("<|" + code + "|>");
        // The strict comparison rejects a code that resolves to a text token or to the end token.
        // The set keeps one entry for names that share a code.
        if (id && *id > specialTokens_.specialTokenBegin) {
            tokens.insert(*id);
        }
    }
    return tokens;
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(std::string_view text) const
{
    const auto ids = tokenizer_->encode(text);
    return {ids.begin(), ids.end()};
}

std::string WhisperTokenizerWrapper::decode(const std::vector<std::int64_t>& tokens) const
{
    return tokenizer_->decode(libraryIds(tokens));
}

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const
{
    return tokenizer_->convertTokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const
{
    if (id < 0 || id > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return tokenizer_->convertIdToToken(static_cast<int>(id));
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const
{
    // Only the text tokens decide the language, but the whole list is split, so special tokens
    // stay in the result.
    const auto language = NaturalLanguage::dominantLanguage(decode(specialTokens_.textTokens(tokenIds)));
    return splitsOnUnicode(language) ? splitTokensOnUnicode(tokenIds) : splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const
{
    WordTokens split;
    if (tokens.empty()) {
        return split;
    }
    // Positions count Unicode scalars, so that the pieces add up to the full text exactly.
    const auto fullText = platform::Text::scalars(decode(tokens));
    // Tokens that do not yet decode to whole characters wait here and are decoded together with
    // the next one.
    std::vector<std::int64_t> pending;
    std::size_t emitted = 0;
    for (const auto token : tokens) {
        pending.push_back(token);
        const auto piece = decode(pending);
        const auto pieceScalars = platform::Text::scalars(piece);
        const auto replacement = pieceScalars.find(replacementCharacter);
        // When a character spans two tokens, the first decodes to U+FFFD while the full text holds
        // the real character at that position, so the piece waits for the second token. If the
        // full text has U+FFFD there too, the mark is genuine and the piece is accepted.
        const bool whole =
            replacement == std::u32string::npos ||
            (emitted + replacement < fullText.size() && fullText[emitted + replacement] == replacementCharacter);
        if (whole) {
            split.words.push_back(piece);
            split.wordTokens.push_back(std::move(pending));
            pending.clear();
            emitted += pieceScalars.size();
        }
    }
    return split;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const
{
    const auto pieces = splitTokensOnUnicode(tokens);
    WordTokens words;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) {
        const auto& text = pieces.words[i];
        const auto& ids = pieces.wordTokens[i];
        const bool special = ids.front() >= specialTokens_.specialTokenBegin;
        // The pieces " Hel", "lo" and "," become the words " Hello" and ",". The very first piece
        // opens a word whatever it holds, since there is no earlier one to extend.
        const bool startsNewWord = special || text.starts_with(' ') || isLonePunctuation(text) || words.words.empty();
        if (startsNewWord) {
            words.words.push_back(text);
            words.wordTokens.push_back(ids);
        } else {
            words.words.back() += text;
            words.wordTokens.back().insert(words.wordTokens.back().end(), ids.begin(), ids.end());
        }
    }
    return words;
}

} // namespace quillon
