#pragma once

#include "Quillon/Utilities/ResultWriting.hpp"

namespace quillon {

// "<to>.json": the result's JSON form, pretty-printed. A non-finite number fails the write.
class WriteJSON : public ResultWriting {
public:
    using ResultWriting::ResultWriting;
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<Options>& options = std::nullopt) override;
};

} // namespace quillon
