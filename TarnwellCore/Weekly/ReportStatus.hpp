#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarnwell {

// The state of a weekly report on the server. The raw values are the wire's.
enum class ReportStatus { pending, submitted, success, failed, abandoned };

std::string_view to_string(ReportStatus value);
// Only the exact raw values.
std::optional<ReportStatus> reportStatusFromString(std::string_view text);

// True while the server still works on the report (pending or submitted).
bool isInFlight(ReportStatus status);

void to_json(nlohmann::ordered_json& json, ReportStatus value);
// Throws nlohmann::json::exception for anything but one of the raw values.
void from_json(const nlohmann::json& json, ReportStatus& value);

} // namespace tarnwell
