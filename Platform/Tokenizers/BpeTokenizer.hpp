#pragma once

#include "Platform/Tokenizers/AddedVocabulary.hpp"
#include "Platform/Tokenizers/BpeModel.hpp"
#include "Platform/Tokenizers/PostProcessor.hpp"
#include "Platform/Tokenizers/Tokenizer.hpp"

#include <nlohmann/json_fwd.hpp>

namespace platform {

// A byte-level BPE tokenizer (GPT-2 family, Whisper) built from the contents of a
// tokenizer.json file.
class BpeTokenizer final : public Tokenizer {
public:
    // Throws TokenizerError when the data is malformed or uses components this tokenizer
    // does not implement.
    explicit BpeTokenizer(const nlohmann::json& tokenizerData);

    using Tokenizer::encode;
    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<int>& tokens) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;

private:
    struct PreTokenizerOptions {
        bool addPrefixSpace = false;
        bool useRegex = true;
    };

    static PreTokenizerOptions readPreTokenizer(const nlohmann::json& tokenizerData);
    void encodePlainText(std::string_view text, bool atStart, std::vector<int>& ids) const;
    void appendBytes(int id, std::string& bytes) const;

    PreTokenizerOptions preTokenizer_;
    BpeModel model_;
    AddedVocabulary addedVocabulary_;
    PostProcessor postProcessor_;
};

} // namespace platform
