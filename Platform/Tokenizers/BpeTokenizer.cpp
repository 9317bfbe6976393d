/*
 * Combines added tokens, pre-tokenization, BPE merging and a template of special tokens into one
 * tokenizer. Encoding first validates the UTF-8, cuts out added tokens, sends the plain stretches
 * between them through the pre-tokenizer and the model, and finally wraps the ids if asked.
 * Decoding gathers the raw bytes of all ids and repairs the result as a whole. In both directions
 * the added vocabulary is consulted before the model, so it wins when both know a token or an id.
 */
#include "Platform/Tokenizers/BpeTokenizer.hpp"

#include "Platform/Tokenizers/ByteLevelMapping.hpp"
#include "Platform/Tokenizers/Gpt2PreTokenizer.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"
#include "Platform/Tokenizers/Utf8.hpp"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

// A missing key yields a shared null value, so callers can treat an absent member and an explicit
// null alike. The returned reference otherwise points into object.
const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    static const nlohmann::json null;
    return object.contains(key) ? object.at(key) : null;
}

// Gives an empty string for a component that is absent, null or not an object, which then fails
// the comparison with "ByteLevel".
std::string typeOf(const nlohmann::json& component)
{
    return component.is_object() ? component.value("type", std::string()) : std::string();
}

const nlohmann::json& checkedData(const nlohmann::json& tokenizerData)
{
    if (!tokenizerData.is_object()) {
        throw TokenizerError(TokenizerError::Case::malformedTokenizerData, "tokenizer data must be an object");
    }
    if (!member(tokenizerData, "normalizer").is_null()) {
        throw TokenizerError(TokenizerError::Case::unsupportedComponent,
                             "normalizer \"" + typeOf(member(tokenizerData, "normalizer")) + "\"");
    }
    if (typeOf(member(tokenizerData, "decoder")) != "ByteLevel") {
        throw TokenizerError(TokenizerError::Case::unsupportedComponent,
                             "decoder \"" + typeOf(member(tokenizerData, "decoder")) + "\"");
    }
    if (!tokenizerData.contains("model")) {
        throw TokenizerError(TokenizerError::Case::malformedTokenizerData, "no \"model\"");
    }
    return tokenizerData;
}

} // namespace

// Members are initialized in declaration order, so preTokenizer_ comes first and checkedData()
// runs before any other part is read; at("model") relies on that. The function try block also
// covers the member initializers. TokenizerErrors thrown by the parts pass through unchanged.
BpeTokenizer::BpeTokenizer(const nlohmann::json& tokenizerData)
try : preTokenizer_(readPreTokenizer(checkedData(tokenizerData))), model_(tokenizerData.at("model")),
    addedVocabulary_(member(tokenizerData, "added_tokens")), postProcessor_(member(tokenizerData, "post_processor")) {
} catch (const nlohmann::json::exception& error) {
    // A value of another type than the format's: the data is malformed, whichever part read it.
    throw TokenizerError(TokenizerError::Case::malformedTokenizerData, error.what());
}

BpeTokenizer::PreTokenizerOptions BpeTokenizer::readPreTokenizer(const nlohmann::json& tokenizerData)
{
    const auto& preTokenizer = member(tokenizerData, "pre_tokenizer");
    if (typeOf(preTokenizer) != "ByteLevel") {
        throw TokenizerError(TokenizerError::Case::unsupportedComponent,
                             "pre-tokenizer \"" + typeOf(preTokenizer) + "\"");
    }
    return {preTokenizer.value("add_prefix_space", false), preTokenizer.value("use_regex", true)};
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool addSpecialTokens) const
{
    // Checked up front because the path without the regex hands bytes straight to the model and
    // would never notice ill-formed text.
    if (!utf8::codePoints(text)) {
        throw TokenizerError(TokenizerError::Case::invalidText, {});
    }
    std::vector<int> ids;
    // Only the first segment counts as the start, even if it is an added token. With the prefix
    // option on and "<x>" an added token, "hi<x>yo" encodes " hi", the token and "yo", while
    // "<x>yo" gets no added space.
    bool atStart = true;
    for (const auto& segment : addedVocabulary_.split(text)) {
        if (segment.id) {
            ids.push_back(*segment.id);
        } else {
            encodePlainText(segment.text, atStart, ids);
        }
        atStart = false;
    }
    return addSpecialTokens ? postProcessor_.process(std::move(ids)) : ids;
}

void BpeTokenizer::encodePlainText(std::string_view text, bool atStart, std::vector<int>& ids) const
{
    // The recursive call passes false for atStart, so the space is added once. The local string
    // may die afterwards because only ids are kept.
    if (preTokenizer_.addPrefixSpace && atStart && !text.empty() && text.front() != ' ') {
        std::string prefixed(1, ' ');
        prefixed += text;
        encodePlainText(prefixed, false, ids);
        return;
    }
    if (!preTokenizer_.useRegex) {
        model_.tokenize(text, ids);
        return;
    }
    for (const auto piece : gpt2::preTokenize(text)) {
        model_.tokenize(piece, ids);
    }
}

void BpeTokenizer::appendBytes(int id, std::string& bytes) const
{
    // Added tokens hold literal text rather than the byte-level alphabet, so their content is
    // copied without mapping.
    if (const auto* content = addedVocabulary_.idToToken(id)) {
        bytes += *content;
        return;
    }
    const auto* token = model_.idToToken(id);
    if (!token) {
        return;
    }
    const auto points = utf8::codePoints(*token);
    const auto& mapping = ByteLevelMapping::shared();
    // Bytes are collected apart from the output so that a token with an unmapped code point can
    // still be added whole, without a half-decoded start before it.
    std::string decoded;
    for (const auto& point : points.value_or(std::vector<utf8::CodePoint>{})) {
        const auto byte = mapping.byte(point.value);
        if (!byte) {
            // Not a byte-level token: its text stands for itself.
            bytes += *token;
            return;
        }
        decoded.push_back(static_cast<char>(*byte));
    }
    bytes += decoded;
}

std::string BpeTokenizer::decode(const std::vector<int>& tokens) const
{
    std::string bytes;
    for (const int id : tokens) {
        appendBytes(id, bytes);
    }
    // A character's bytes may be spread over several tokens, so repair has to wait until all of
    // them are joined.
    return utf8::repaired(bytes);
}

std::optional<int> BpeTokenizer::convertTokenToId(std::string_view token) const
{
    if (const auto id = addedVocabulary_.tokenToId(token)) {
        return id;
    }
    return model_.tokenToId(token);
}

std::optional<std::string> BpeTokenizer::convertIdToToken(int id) const
{
    if (const auto* content = addedVocabulary_.idToToken(id)) {
        return *content;
    }
    if (const auto* token = model_.idToToken(id)) {
        return *token;
    }
    return std::nullopt;
}

} // namespace platform
