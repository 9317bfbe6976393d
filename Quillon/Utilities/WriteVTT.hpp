#pragma once

#include "Quillon/Utilities/ResultWriting.hpp"

namespace quillon {

// "<to>.vtt": "WEBVTT" then unnumbered cues, hours only from one hour on, "." before the
// milliseconds.
class WriteVTT : public ResultWriting {
public:
    using ResultWriting::ResultWriting;
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<Options>& options = std::nullopt) override;
};

} // namespace quillon
