#pragma once

#include "Platform/Foundation/UserDefaults.hpp"
#include "TarnwellCore/Models/EditCaptureEditShape.hpp"
#include "TarnwellCore/Models/EditCaptureEndReason.hpp"

#include <optional>
#include <string>
#include <string_view>

// Local counters of what edit capture did, kept in the user defaults; nothing leaves the machine.
// Each update reads, changes and writes its value without a lock: the engine calls them on the
// main thread only.
namespace tarnwell::EditCaptureTelemetry {

inline constexpr std::string_view enabledKey = "tarnwell.editCaptureEnabled";
inline constexpr std::string_view startedKey = "tarnwell.editCapture.telemetry.started";
inline constexpr std::string_view tapUnavailableKey = "tarnwell.editCapture.telemetry.tapUnavailable";
inline constexpr std::string_view endedByReasonKey = "tarnwell.editCapture.telemetry.endedByReason";
inline constexpr std::string_view ratioBucketsKey = "tarnwell.editCapture.telemetry.ratioBuckets";
inline constexpr std::string_view abortedByReasonKey = "tarnwell.editCapture.telemetry.abortedByReason";

// A session passed its after-capture step.
void recordStarted(platform::UserDefaults& defaults);
// The key-down listener could not be installed; activity is then seen by polling only.
void recordTapUnavailable(platform::UserDefaults& defaults);
// A session ended; the shape, when given, is counted in the ratio buckets.
void recordEnded(platform::UserDefaults& defaults, EditCaptureEndReason reason, std::optional<double> ratio,
                 std::optional<EditCaptureEditShape> shape);
// A session was refused or abandoned before it started; counted under the reason, or under
// "<reason>.<detail>" when there is a detail.
void recordAborted(platform::UserDefaults& defaults, EditCaptureEndReason reason,
                   const std::optional<std::string>& detail);
// "Sessions: N started, M completed", M being the sum of every end reason's count.
std::string summaryText(const platform::UserDefaults& defaults);

} // namespace tarnwell::EditCaptureTelemetry
