#pragma once

#include "Quillon/Utilities/ResultWriting.hpp"

namespace quillon {

// "<to>.srt": numbered cues, hours always shown, "," before the milliseconds.
class WriteSRT : public ResultWriting {
public:
    using ResultWriting::ResultWriting;
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<Options>& options = std::nullopt) override;
};

} // namespace quillon
