/*
 * Maps the prompt configuration and its terms to and from JSON, for both the server's replies and
 * the local cache, so what is written here must be readable here. Required members are written
 * even when empty, while optional ones are left out when unset. Reading builds a complete value
 * before assigning it, so an exception leaves the target unchanged.
 */
#include "TarnwellCore/Sync/PromptConfig.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {
namespace {

const nlohmann::json& requiredArray(const nlohmann::json& json, std::string_view key)
{
    const auto& value = WireJson::required(json, key);
    if (!value.is_array()) {
        // 302 is the library's own number for a value of the wrong type, so handlers see the usual
        // type error, with the key named in its text.
        throw nlohmann::json::type_error::create(302, "\"" + std::string(key) + "\" must be an array", &value);
    }
    return value;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const PromptConfig::Term& term)
{
    json = nlohmann::ordered_json::object();
    json["term"] = term.term;
    json["hint"] = term.hint;
}

void from_json(const nlohmann::json& json, PromptConfig::Term& term)
{
    term = PromptConfig::Term{.term = WireJson::requiredString(json, "term"),
                              .hint = WireJson::requiredString(json, "hint")};
}

void to_json(nlohmann::ordered_json& json, const PromptConfig& config)
{
    json = nlohmann::ordered_json::object();
    json["normalization_system"] = config.normalization_system;
    json["edit_system"] = config.edit_system;
    // Created before the loop so that a configuration without terms still writes an empty array;
    // from_json rejects a missing "terms".
    json["terms"] = nlohmann::ordered_json::array();
    for (const auto& term : config.terms) {
        json["terms"].push_back(term);
    }
    WireJson::putIfPresent(json, "version", config.version);
    json["updated_at"] = config.updated_at;
    WireJson::putIfPresent(json, "normalization_format", config.normalization_format);
    // Unset and empty differ: unset writes no member, an empty list writes [].
    // PromptConfigManager::profiles uses its built-in defaults for the first and returns no
    // profiles for the second.
    if (config.profiles) {
        json["profiles"] = nlohmann::ordered_json::array();
        for (const auto& profile : *config.profiles) {
            json["profiles"].push_back(profile);
        }
    }
}

void from_json(const nlohmann::json& json, PromptConfig& config)
{
    using namespace WireJson;
    std::optional<std::vector<Profile>> profiles;
    if (const auto* list = optional(json, "profiles")) {
        if (!list->is_array()) {
            throw nlohmann::json::type_error::create(302, "\"profiles\" must be an array", list);
        }
        profiles = list->get<std::vector<Profile>>();
    }
    // If a required member is missing or of the wrong type, the exception leaves this expression
    // before the assignment happens.
    config = PromptConfig{.normalization_system = requiredString(json, "normalization_system"),
                          .edit_system = requiredString(json, "edit_system"),
                          .terms = requiredArray(json, "terms").get<std::vector<PromptConfig::Term>>(),
                          .version = optionalInteger(json, "version"),
                          .updated_at = requiredString(json, "updated_at"),
                          .normalization_format = optionalString(json, "normalization_format"),
                          .profiles = std::move(profiles)};
}

} // namespace tarnwell
