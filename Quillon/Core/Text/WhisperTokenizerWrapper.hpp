#pragma once

#include "Platform/Tokenizers/Tokenizer.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace quillon {

// The Whisper view over a tokenizer of the tokenizer library.
class WhisperTokenizerWrapper final : public WhisperTokenizer {
public:
    // Looks the special and language tokens up once; a special token the vocabulary lacks
    // gets its usual Whisper id.
    WhisperTokenizerWrapper(std::shared_ptr<const platform::Tokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder);

    // Adds what the tokenizer's post-processor wraps a sequence in; for the Whisper files that
    // is <|startoftranscript|><|notimestamps|> … <|endoftext|>.
    std::vector<std::int64_t> encode(std::string_view text) const override;
    std::string decode(const std::vector<std::int64_t>& tokens) const override;
    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(std::int64_t id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }

    // Scripts written without spaces (Chinese, Japanese, Thai, Lao, Burmese, Cantonese) split
    // into characters, every other text into space-led words.
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    // Cuts wherever the pieces decode to whole characters; tokens left over at the end are
    // dropped.
    WordTokens splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const;
    // Joins unicode pieces into words that begin with a space; special tokens and lone
    // punctuation marks stand alone.
    WordTokens splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const;

    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

private:
    SpecialTokens findSpecialTokens() const;
    std::set<std::int64_t> findLanguageTokens() const;
    std::int64_t idOr(std::string_view token, std::int64_t fallback) const;

    std::shared_ptr<const platform::Tokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<std::int64_t> allLanguageTokens_;
};

} // namespace quillon
