#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The service's aggregate of usage events over a time range, as the Insights screen shows it.
struct UsageSummary {
    // The time ranges the summary can be asked for; the raw value is the "range" query value.
    enum class Range { today, week, month };

    // One aggregate row: per device (when asked per device), provider, model, tier and operation.
    struct Group {
        std::optional<std::string> deviceId;
        std::string provider;
        std::string model;
        std::string tier;
        std::string operation;
        std::int64_t callCount = 0;
        std::int64_t totalInputTokens = 0;
        std::int64_t totalOutputTokens = 0;
        double totalAudioSeconds = 0;
        std::int64_t totalCostUsdMicros = 0;

        // The device id ("-" without one), then provider, model, tier and operation, each after "|".
        std::string id() const;
        double totalCostUsd() const;

        friend bool operator==(const Group&, const Group&) = default;
    };

    std::string range;
    std::int64_t startTs = 0; // milliseconds since 1970
    std::int64_t endTs = 0;
    std::vector<Group> groups;
    std::int64_t totalCostUsdMicros = 0;
    double totalCostUsd = 0;
    std::optional<std::int64_t> wordsTotal;

    friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

inline constexpr std::array<UsageSummary::Range, 3> allUsageRanges{
    UsageSummary::Range::today, UsageSummary::Range::week, UsageSummary::Range::month};

// "today", "week", "month".
std::string_view to_string(UsageSummary::Range range);
std::optional<UsageSummary::Range> usageRangeFromString(std::string_view text);
// "Today", "Last 7 days", "Last 30 days".
std::string_view displayName(UsageSummary::Range range);

void to_json(nlohmann::ordered_json& json, const UsageSummary::Group& group);
void from_json(const nlohmann::json& json, UsageSummary::Group& group);
void to_json(nlohmann::ordered_json& json, const UsageSummary& summary);
void from_json(const nlohmann::json& json, UsageSummary& summary);

} // namespace tarnwell
