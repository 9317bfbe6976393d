#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Text to token ids and back. Implementations are immutable once built and safe to share
// between threads.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // Adds the tokens that the tokenizer's post-processor wraps a single sequence in.
    std::vector<int> encode(std::string_view text) const { return encode(text, true); }
    virtual std::vector<int> encode(std::string_view text, bool addSpecialTokens) const = 0;

    // Special tokens stay as their text; unknown ids are skipped; bytes that do not form
    // whole UTF-8 characters become U+FFFD.
    virtual std::string decode(const std::vector<int>& tokens) const = 0;

    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
};

} // namespace platform
