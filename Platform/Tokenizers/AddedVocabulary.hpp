#pragma once

#include <nlohmann/json_fwd.hpp>

#include <bitset>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Tokens added beside the BPE vocabulary (special, language and timestamp tokens). They are
// matched in raw text before pre-tokenization and never merged with their neighbours.
class AddedVocabulary {
public:
    // `addedTokens` is the "added_tokens" array of a tokenizer.json file (may be null).
    explicit AddedVocabulary(const nlohmann::json& addedTokens);

    struct Segment {
        std::string_view text;
        std::optional<int> id; // set when the segment is an added token
    };

    // Cuts text at the added tokens it holds, leftmost first and longest at each position.
    std::vector<Segment> split(std::string_view text) const;

    std::optional<int> tokenToId(std::string_view token) const;
    const std::string* idToToken(int id) const;

private:
    std::optional<std::pair<std::size_t, int>> longestMatch(std::string_view text, std::size_t position) const;

    std::unordered_map<std::string, int> ids_;
    std::unordered_map<int, std::string> contents_;
    std::set<std::size_t, std::greater<>> lengths_; // longest first
    std::bitset<256> firstBytes_;
};

} // namespace platform
