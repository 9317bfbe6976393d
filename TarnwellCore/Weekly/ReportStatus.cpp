/*
 * Maps report states to their wire words and back. to_string holds the words;
 * reportStatusFromString finds a state by comparing against them, and the JSON functions build on
 * these two.
 */
#include "TarnwellCore/Weekly/ReportStatus.hpp"

#include <array>
#include <string>

namespace tarnwell {

std::string_view to_string(ReportStatus value)
{
    switch (value) {
    case ReportStatus::pending:
        return "pending";
    case ReportStatus::submitted:
        return "submitted";
    case ReportStatus::success:
        return "success";
    case ReportStatus::failed:
        return "failed";
    case ReportStatus::abandoned:
        return "abandoned";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "pending";
}

std::optional<ReportStatus> reportStatusFromString(std::string_view text)
{
    // A new state must be added to this list as well as to to_string, or its word will not decode.
    for (const auto value : std::array{ReportStatus::pending, ReportStatus::submitted, ReportStatus::success,
                                       ReportStatus::failed, ReportStatus::abandoned}) {
        if (to_string(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

bool isInFlight(ReportStatus status)
{
    return status == ReportStatus::pending || status == ReportStatus::submitted;
}

void to_json(nlohmann::ordered_json& json, ReportStatus value)
{
    json = std::string(to_string(value));
}

void from_json(const nlohmann::json& json, ReportStatus& value)
{
    // A value that is not a string counts as an unknown word, so 3 and "done" fail with the same
    // error and leave the target unchanged.
    const auto parsed = json.is_string() ? reportStatusFromString(json.get<std::string>()) : std::nullopt;
    if (!parsed) {
        throw nlohmann::json::type_error::create(302, "not a ReportStatus: " + json.dump(), &json);
    }
    value = *parsed;
}

} // namespace tarnwell
