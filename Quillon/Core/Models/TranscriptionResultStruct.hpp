#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"

namespace quillon {

// A plain copy of a TranscriptionResult's five fields, without locks, for callers that want a
// value to pass around.
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;

    // The result's JSON keys, except that "seekTime" is left out when absent; on reading it may
    // be missing or null. The other keys are required (nlohmann's errors otherwise).
    nlohmann::ordered_json toJson() const;
    static TranscriptionResultStruct fromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon
