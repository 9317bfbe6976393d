/*
 * Maps the account statistics to and from JSON: the counts and the rate are required, the
 * confidence and the adapter version optional.
 */
#include "TarnwellCore/Sync/ServerStats.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const ServerStats& stats)
{
    json = nlohmann::ordered_json::object();
    json["total_records"] = stats.total_records;
    json["corrected_count"] = stats.corrected_count;
    json["correction_rate"] = stats.correction_rate;
    // An absent value leaves its key out, so it is not mistaken for a measured zero.
    WireJson::putIfPresent(json, "avg_confidence", stats.avg_confidence);
    WireJson::putIfPresent(json, "current_adapter_version", stats.current_adapter_version);
}

void from_json(const nlohmann::json& json, ServerStats& stats)
{
    using namespace WireJson;
    // The new value is complete before the assignment, so a throw for a missing field leaves
    // `stats` unchanged.
    stats = ServerStats{.total_records = requiredInteger(json, "total_records"),
                        .corrected_count = requiredInteger(json, "corrected_count"),
                        .correction_rate = requiredDouble(json, "correction_rate"),
                        .avg_confidence = optionalDouble(json, "avg_confidence"),
                        .current_adapter_version = optionalInteger(json, "current_adapter_version")};
}

} // namespace tarnwell
