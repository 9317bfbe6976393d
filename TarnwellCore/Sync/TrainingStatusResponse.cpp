/*
 * Maps the training advice to and from JSON. The date is the only optional field and is carried as
 * text, without being parsed.
 */
#include "TarnwellCore/Sync/TrainingStatusResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const TrainingStatusResponse& response)
{
    json = nlohmann::ordered_json::object();
    json["should_train"] = response.should_train;
    json["new_samples_count"] = response.new_samples_count;
    json["corrected_samples_count"] = response.corrected_samples_count;
    // Without a date the key is left out rather than written as an empty string.
    WireJson::putIfPresent(json, "last_training_date", response.last_training_date);
    json["reason"] = response.reason;
}

void from_json(const nlohmann::json& json, TrainingStatusResponse& response)
{
    using namespace WireJson;
    // A missing required field throws before the assignment, so `response` keeps its former value.
    response = TrainingStatusResponse{.should_train = requiredBool(json, "should_train"),
                                      .new_samples_count = requiredInteger(json, "new_samples_count"),
                                      .corrected_samples_count = requiredInteger(json, "corrected_samples_count"),
                                      .last_training_date = optionalString(json, "last_training_date"),
                                      .reason = requiredString(json, "reason")};
}

} // namespace tarnwell
