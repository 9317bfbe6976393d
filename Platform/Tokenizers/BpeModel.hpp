#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// The vocabulary and merge ranks of a byte-level BPE model, and the merging itself.
class BpeModel {
public:
    // `model` is the "model" object of a tokenizer.json file. Throws TokenizerError.
    explicit BpeModel(const nlohmann::json& model);

    // The ids of one pre-tokenized piece of raw text.
    void tokenize(std::string_view piece, std::vector<int>& ids) const;

    std::optional<int> tokenToId(std::string_view token) const;
    const std::string* idToToken(int id) const;

private:
    struct Merge {
        int rank;
        int merged;
    };

    static std::uint64_t pairKey(int left, int right)
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }

    void readVocabulary(const nlohmann::json& vocabulary);
    void readMerges(const nlohmann::json& merges);
    void addMerge(int rank, const std::string& left, const std::string& right);
    int requireId(const std::string& token) const;
    std::optional<Merge> mergeOf(int left, int right) const;

    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> tokens_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::array<int, 256> byteIds_{};
};

} // namespace platform
