#pragma once

#include "Quillon/Core/Text/SpecialTokens.hpp"
#include "Quillon/Core/Text/WordTokens.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The engine's one view of the Whisper vocabulary. Implementations are immutable and may be
// shared between tasks.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
    virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    // The language tokens of the vocabulary, all above `specialTokenBegin`.
    virtual const std::set<std::int64_t>& allLanguageTokens() const = 0;
    // The tokens grouped into words, for word timestamps.
    virtual WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;
};

} // namespace quillon
