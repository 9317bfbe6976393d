/*
 * Converts a prompt configuration update to and from its JSON body. Absent optional fields are
 * left out when writing, while the expected version goes into every body. Reading builds a
 * complete value first and assigns it last.
 */
#include "TarnwellCore/Sync/PromptConfigUpdate.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const PromptConfigUpdate& update)
{
    json = nlohmann::ordered_json::object();
    WireJson::putIfPresent(json, "normalization_system", update.normalization_system);
    WireJson::putIfPresent(json, "edit_system", update.edit_system);
    // A list that is present but empty is still written, as "terms": [], which keeps it distinct
    // from no list at all.
    if (update.terms) {
        json["terms"] = nlohmann::ordered_json::array();
        for (const auto& term : *update.terms) {
            json["terms"].push_back(term);
        }
    }
    json["expected_version"] = update.expected_version;
    WireJson::putIfPresent(json, "resolved_suggestion_id", update.resolved_suggestion_id);
}

void from_json(const nlohmann::json& json, PromptConfigUpdate& update)
{
    using namespace WireJson;
    std::optional<std::vector<PromptConfig::Term>> terms;
    if (const auto* list = optional(json, "terms")) {
        // Checked here so that the error names the key.
        if (!list->is_array()) {
            throw nlohmann::json::type_error::create(302, "\"terms\" must be an array", list);
        }
        terms = list->get<std::vector<PromptConfig::Term>>();
    }
    // A throw from one of these readers leaves `update` as it was.
    update = PromptConfigUpdate{.normalization_system = optionalString(json, "normalization_system"),
                                .edit_system = optionalString(json, "edit_system"),
                                .terms = std::move(terms),
                                .expected_version = requiredInteger(json, "expected_version"),
                                .resolved_suggestion_id = optionalString(json, "resolved_suggestion_id")};
}

} // namespace tarnwell
