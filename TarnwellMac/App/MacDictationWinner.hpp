#pragma once

#include "TarnwellMac/App/MacCloudPipelineResult.hpp"
#include "TarnwellMac/App/MacLocalPipelineResult.hpp"

#include <variant>

namespace tarnwell {

// The first transcription of a voice edit's instruction to succeed: the local or the cloud one.
using MacDictationWinner = std::variant<MacLocalPipelineResult, MacCloudPipelineResult>;

} // namespace tarnwell
