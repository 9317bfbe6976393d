/*
 * Names the usage time ranges and maps the usage summary and its rows to and from JSON. The rows
 * go through the Group overloads, which the library finds for each array element. The summary's
 * totals are carried as received, neither computed from the rows nor checked against them.
 */
#include "TarnwellCore/Sync/UsageSummary.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

std::string UsageSummary::Group::id() const
{
    // Without a device, provider p, model m, tier t and operation o give "-|p|m|t|o". The counters
    // play no part, so rows that differ only in them share an id.
    return deviceId.value_or("-") + "|" + provider + "|" + model + "|" + tier + "|" + operation;
}

double UsageSummary::Group::totalCostUsd() const
{
    // 2,500,000 micros give 2.5. The conversion to double comes before the division, which keeps
    // the fraction.
    return static_cast<double>(totalCostUsdMicros) / 1'000'000.0;
}

std::string_view to_string(UsageSummary::Range range)
{
    switch (range) {
    case UsageSummary::Range::today:
        return "today";
    case UsageSummary::Range::week:
        return "week";
    case UsageSummary::Range::month:
        return "month";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "today";
}

std::optional<UsageSummary::Range> usageRangeFromString(std::string_view text)
{
    // Compares through to_string, so the two directions cannot drift apart. The match is exact:
    // "week" is found, "Week" gives nullopt. A new range must also be added to allUsageRanges to
    // be found.
    for (const auto range : allUsageRanges) {
        if (to_string(range) == text) {
            return range;
        }
    }
    return std::nullopt;
}

std::string_view displayName(UsageSummary::Range range)
{
    switch (range) {
    case UsageSummary::Range::today:
        return "Today";
    case UsageSummary::Range::week:
        return "Last 7 days";
    case UsageSummary::Range::month:
        return "Last 30 days";
    }
    // Same fallback as in to_string, so an unlisted value is today in both.
    return "Today";
}

void to_json(nlohmann::ordered_json& json, const UsageSummary::Group& group)
{
    json = nlohmann::ordered_json::object();
    WireJson::putIfPresent(json, "device_id", group.deviceId);
    json["provider"] = group.provider;
    json["model"] = group.model;
    json["tier"] = group.tier;
    json["operation"] = group.operation;
    json["call_count"] = group.callCount;
    json["total_input_tokens"] = group.totalInputTokens;
    json["total_output_tokens"] = group.totalOutputTokens;
    json["total_audio_seconds"] = group.totalAudioSeconds;
    json["total_cost_usd_micros"] = group.totalCostUsdMicros;
}

void from_json(const nlohmann::json& json, UsageSummary::Group& group)
{
    using namespace WireJson;
    group = UsageSummary::Group{.deviceId = optionalString(json, "device_id"),
                                .provider = requiredString(json, "provider"),
                                .model = requiredString(json, "model"),
                                .tier = requiredString(json, "tier"),
                                .operation = requiredString(json, "operation"),
                                .callCount = requiredInteger(json, "call_count"),
                                .totalInputTokens = requiredInteger(json, "total_input_tokens"),
                                .totalOutputTokens = requiredInteger(json, "total_output_tokens"),
                                .totalAudioSeconds = requiredDouble(json, "total_audio_seconds"),
                                .totalCostUsdMicros = requiredInteger(json, "total_cost_usd_micros")};
}

void to_json(nlohmann::ordered_json& json, const UsageSummary& summary)
{
    json = nlohmann::ordered_json::object();
    // Plain text here: neither direction checks it against the Range names.
    json["range"] = summary.range;
    json["start_ts"] = summary.startTs;
    json["end_ts"] = summary.endTs;
    // Written even without groups, because from_json requires the key.
    json["groups"] = nlohmann::ordered_json::array();
    for (const auto& group : summary.groups) {
        json["groups"].push_back(group);
    }
    json["total_cost_usd_micros"] = summary.totalCostUsdMicros;
    json["total_cost_usd"] = summary.totalCostUsd;
    WireJson::putIfPresent(json, "words_total", summary.wordsTotal);
}

void from_json(const nlohmann::json& json, UsageSummary& summary)
{
    using namespace WireJson;
    const auto& groups = required(json, "groups");
    if (!groups.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"groups\" must be an array", &groups);
    }
    // One malformed group makes the whole conversion throw, and `summary` then stays unchanged.
    summary = UsageSummary{.range = requiredString(json, "range"),
                           .startTs = requiredInteger(json, "start_ts"),
                           .endTs = requiredInteger(json, "end_ts"),
                           .groups = groups.get<std::vector<UsageSummary::Group>>(),
                           .totalCostUsdMicros = requiredInteger(json, "total_cost_usd_micros"),
                           .totalCostUsd = requiredDouble(json, "total_cost_usd"),
                           .wordsTotal = optionalInteger(json, "words_total")};
}

} // namespace tarnwell
