// The wire form of a usage event, one entry of the usage report's "events".
#include "TarnwellCore/Sync/UsageTracker.hpp"

#include <limits>

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

// Narrows the 64-bit value from WireJson::optionalInteger to int; a missing key and null both come
// out as nullopt.
std::optional<int> optionalInt(const nlohmann::json& json, std::string_view key)
{
    const auto value = WireJson::optionalInteger(json, key);
    // The range test has to come before the cast, which would silently change a larger number.
    // With a 32-bit int, 2147483647 passes and 2147483648 throws.
    if (value && (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())) {
        throw nlohmann::json::out_of_range::create(406, "\"" + std::string(key) + "\" is out of range", &json);
    }
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const UsageTracker::Event& event)
{
    using WireJson::putIfPresent;
    // Starting from an empty object drops whatever the caller's value held; ordered_json then
    // keeps the keys in the order of the assignments below.
    json = nlohmann::ordered_json::object();
    json["client_event_id"] = event.clientEventId;
    json["event_ts"] = event.eventTs;
    json["provider"] = event.provider;
    json["model"] = event.model;
    json["tier"] = event.tier;
    json["operation"] = event.operation;
    // An absent optional leaves no key, which from_json reads back as absent, so the two functions
    // must agree on these names.
    putIfPresent(json, "input_tokens", event.inputTokens);
    putIfPresent(json, "output_tokens", event.outputTokens);
    putIfPresent(json, "audio_seconds", event.audioSeconds);
    putIfPresent(json, "latency_ms", event.latencyMs);
    putIfPresent(json, "record_id", event.recordId);
}

// The new event is built completely before it is assigned, so a field that throws leaves the
// caller's event as it was. Token counts are checked for the range of int only: a negative one
// decodes.
void from_json(const nlohmann::json& json, UsageTracker::Event& event)
{
    using namespace WireJson;
    event = UsageTracker::Event{.clientEventId = requiredString(json, "client_event_id"),
                                .eventTs = requiredInteger(json, "event_ts"),
                                .provider = requiredString(json, "provider"),
                                .model = requiredString(json, "model"),
                                .tier = requiredString(json, "tier"),
                                .operation = requiredString(json, "operation"),
                                .inputTokens = optionalInt(json, "input_tokens"),
                                .outputTokens = optionalInt(json, "output_tokens"),
                                .audioSeconds = optionalDouble(json, "audio_seconds"),
                                .latencyMs = optionalInteger(json, "latency_ms"),
                                .recordId = optionalString(json, "record_id")};
}

} // namespace tarnwell
