#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// The ids of the tokens the decoder steers by. Every id at or above `specialTokenBegin` is a
// special token (task, language, control or timestamp); `timeTokenBegin` + k stands for
// k × 0.02 s.
struct SpecialTokens {
    std::int64_t endToken = 50257;
    std::int64_t englishToken = 50259;
    std::int64_t noSpeechToken = 50362;
    std::int64_t noTimestampsToken = 50363;
    std::int64_t specialTokenBegin = 50257;
    std::int64_t startOfPreviousToken = 50361;
    std::int64_t startOfTranscriptToken = 50258;
    std::int64_t timeTokenBegin = 50364;
    std::int64_t transcribeToken = 50359;
    std::int64_t translateToken = 50358;
    std::int64_t whitespaceToken = 220;

    // The text tokens of `tokens` (those below `specialTokenBegin`), in order.
    std::vector<std::int64_t> textTokens(const std::vector<std::int64_t>& tokens) const;

    bool operator==(const SpecialTokens&) const = default;
};

} // namespace quillon
