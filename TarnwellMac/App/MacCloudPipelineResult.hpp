#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// The cloud side of one dictation: the cloud transcript and its clean-up.
struct MacCloudPipelineResult {
    std::string groqText;
    std::string normalized;
    std::optional<std::string> formatted; // the structured variant, when the clean-up gave one
};

} // namespace tarnwell
