/*
 * Keeps a two-way table of added tokens read from JSON and cuts raw text at every place where one
 * occurs. The constructor fills four structures together: content to id, id to content, the set of
 * content lengths and the set of first bytes. split() walks the text byte by byte and asks
 * longestMatch() at each position, which uses the last two to avoid most hash lookups. Nothing
 * changes after construction, so the queries only read.
 */
#include "Platform/Tokenizers/AddedVocabulary.hpp"

#include "Platform/Tokenizers/TokenizerError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace platform {

AddedVocabulary::AddedVocabulary(const nlohmann::json& addedTokens)
{
    if (addedTokens.is_null()) {
        return;
    }
    if (!addedTokens.is_array()) {
        throw TokenizerError(TokenizerError::Case::malformedTokenizerData, "\"added_tokens\" must be an array");
    }
    for (const auto& token : addedTokens) {
        // Presence is tested before each lookup because operator[] on a const json object requires
        // the key to exist. Empty content is refused since front() needs a byte and a zero-length
        // match would stop split() from advancing.
        if (!token.is_object() || !token.contains("id") || !token["id"].is_number_integer() ||
            token["id"].get<std::int64_t>() < 0 || token["id"].get<std::int64_t>() > std::numeric_limits<int>::max() ||
            !token.contains("content") || !token["content"].is_string() ||
            token["content"].get_ref<const std::string&>().empty()) {
            throw TokenizerError(TokenizerError::Case::malformedTokenizerData, "added token needs an id and a content");
        }
        const int id = token["id"].get<int>();
        const auto& content = token["content"].get_ref<const std::string&>();
        ids_[content] = id;
        contents_[id] = content;
        lengths_.insert(content.size());
        firstBytes_.set(static_cast<unsigned char>(content.front()));
    }
}

// Requires position < text.size(), which split() guarantees through its loop condition.
std::optional<std::pair<std::size_t, int>> AddedVocabulary::longestMatch(std::string_view text,
                                                                         std::size_t position) const
{
    if (!firstBytes_.test(static_cast<unsigned char>(text[position]))) {
        return std::nullopt;
    }
    // Lengths run from longest to shortest, so the first hit is the longest one: with "<a>" and
    // "<a>b" stored, "<a>bc" matches four bytes.
    for (const auto length : lengths_) {
        if (length > text.size() - position) {
            continue;
        }
        if (const auto found = ids_.find(std::string(text.substr(position, length))); found != ids_.end()) {
            return std::pair{length, found->second};
        }
    }
    return std::nullopt;
}

// The segments are views into text, so the caller must keep it alive while using them.
std::vector<AddedVocabulary::Segment> AddedVocabulary::split(std::string_view text) const
{
    std::vector<Segment> segments;
    std::size_t plainStart = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto match = longestMatch(text, position);
        if (!match) {
            ++position;
            continue;
        }
        if (position > plainStart) {
            segments.push_back({text.substr(plainStart, position - plainStart), std::nullopt});
        }
        segments.push_back({text.substr(position, match->first), match->second});
        position += match->first;
        plainStart = position;
    }
    if (plainStart < text.size()) {
        segments.push_back({text.substr(plainStart), std::nullopt});
    }
    return segments;
}

std::optional<int> AddedVocabulary::tokenToId(std::string_view token) const
{
    if (const auto found = ids_.find(std::string(token)); found != ids_.end()) {
        return found->second;
    }
    return std::nullopt;
}

const std::string* AddedVocabulary::idToToken(int id) const
{
    if (const auto found = contents_.find(id); found != contents_.end()) {
        return &found->second;
    }
    return nullptr;
}

} // namespace platform
