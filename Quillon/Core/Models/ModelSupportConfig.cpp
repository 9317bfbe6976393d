/*
 * Builds a table of device rows, merges it with the built-in rows where the name calls for it, and
 * answers which models suit a device. Tables read from JSON pass through the same constructor,
 * which merges first, then collects the known models, and from these derives each row's disabled
 * list and the default row. Lookups afterwards only read this state.
 */
#include "Quillon/Core/Models/ModelSupportConfig.hpp"

#include "BrackenCore/Logging.hpp"
#include "Quillon/Utilities/Constants.hpp"

#include <algorithm>
#include <set>

namespace quillon {
namespace {

// Appends in order of first appearance. The caller keeps `seen` in step with `names` across calls:
// adding {a, b} and then {b, c} yields a, b, c.
void appendUnique(std::vector<std::string>& names, std::set<std::string>& seen, const std::vector<std::string>& more)
{
    for (const auto& name : more) {
        if (seen.insert(name).second) {
            names.push_back(name);
        }
    }
}

// Only supported lists count; a default model that no row lists as supported is not known.
std::vector<std::string> knownModelsOf(const std::vector<DeviceSupport>& rows)
{
    std::vector<std::string> known;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        appendUnique(known, seen, row.models.supported);
    }
    return known;
}

// Identifiers must be equal here, unlike the prefix match in modelSupport(): "Mac14" and "Mac14,2"
// do not share.
bool sharesIdentifier(const DeviceSupport& row, const std::vector<std::string>& identifiers)
{
    return std::any_of(row.identifiers.begin(), row.identifiers.end(), [&](const std::string& identifier) {
        return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
    });
}

std::string quotedList(const std::vector<std::string>& items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + items[i] + "\"";
    }
    return text + "]";
}

DeviceSupport rowFromJson(const nlohmann::ordered_json& json)
{
    DeviceSupport row;
    // A null "chips" is read the same as a missing one; the other keys are required.
    if (json.contains("chips") && !json.at("chips").is_null()) {
        row.chips = json.at("chips").get<std::string>();
    }
    row.identifiers = json.at("identifiers").get<std::vector<std::string>>();
    const auto& models = json.at("models");
    row.models.defaultModel = models.at("default").get<std::string>();
    row.models.supported = models.at("supported").get<std::vector<std::string>>();
    return row;
}

nlohmann::ordered_json rowToJson(const DeviceSupport& row)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Absent chips are left out rather than written as null. The disabled list is not written
    // either, since the constructor derives it again.
    if (row.chips) {
        json["chips"] = *row.chips;
    }
    json["identifiers"] = row.identifiers;
    json["models"] = {{"default", row.models.defaultModel}, {"supported", row.models.supported}};
    return json;
}

} // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)), deviceSupports_(std::move(deviceSupports))
{
    // The test asks whether this table's name occurs inside the built-in name, not the reverse.
    // With includeFallback false the built-in table is not requested at all.
    if (includeFallback && Constants::fallbackRepoName.find(repoName_) != std::string_view::npos) {
        deviceSupports_ = mergeDeviceSupport(deviceSupports_, Constants::fallbackModelSupportConfig().deviceSupports());
    }
    // Must follow the merge, so that models known only from built-in rows are counted too.
    knownModels_ = knownModelsOf(deviceSupports_);
    for (auto& row : deviceSupports_) {
        const auto& supported = row.models.supported;
        // Rows may arrive with a disabled list already filled, and copy_if would append to it.
        // With a, b, c known and a, c supported, the list becomes just b.
        row.models.disabled.clear();
        std::copy_if(knownModels_.begin(), knownModels_.end(), std::back_inserter(row.models.disabled),
                     [&](const std::string& name) {
                         return std::find(supported.begin(), supported.end(), name) == supported.end();
                     });
    }
    // Has no identifiers and supports every known model, so modelSupport() reaches it only when no
    // row matches.
    defaultSupport_ = {std::nullopt, {}, {"openai_whisper-base", knownModels_, {}}};
}

ModelSupportConfig ModelSupportConfig::fromJson(const nlohmann::ordered_json& json)
{
    std::vector<DeviceSupport> rows;
    for (const auto& row : json.at("device_support")) {
        rows.push_back(rowFromJson(row));
    }
    return {json.at("name").get<std::string>(), json.at("version").get<std::string>(), std::move(rows), true};
}

nlohmann::ordered_json ModelSupportConfig::toJson() const
{
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : deviceSupports_) {
        rows.push_back(rowToJson(row));
    }
    return {{"name", repoName_}, {"version", repoVersion_}, {"device_support", rows}};
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback)
{
    // Gathered over all remote rows, so that the last loop can drop a built-in row if any remote
    // row names one of its identifiers.
    std::vector<std::string> remoteIdentifiers;
    for (const auto& row : remote) {
        remoteIdentifiers.insert(remoteIdentifiers.end(), row.identifiers.begin(), row.identifiers.end());
    }

    std::vector<DeviceSupport> merged;
    for (const auto& row : remote) {
        // Only the first built-in row that shares an identifier contributes models.
        const auto builtIn = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& candidate) {
            return sharesIdentifier(candidate, row.identifiers);
        });
        if (builtIn == fallback.end()) {
            merged.push_back(row);
            continue;
        }
        std::vector<std::string> supported;
        std::set<std::string> seen;
        appendUnique(supported, seen, row.models.supported);
        appendUnique(supported, seen, builtIn->models.supported);
        // Chips, identifiers and default model stay those of the remote row; only the supported
        // list grows, remote names first. Disabled stays empty until a constructor works it out.
        merged.push_back({row.chips, row.identifiers, {row.models.defaultModel, std::move(supported), {}}});
    }
    for (const auto& row : fallback) {
        if (!sharesIdentifier(row, remoteIdentifiers)) {
            merged.push_back(row);
        }
    }
    return merged;
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const
{
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& row : deviceSupports_) {
        for (const auto& identifier : row.identifiers) {
            // For "Mac14,2", a row with "Mac14,2" beats one with "Mac14" wherever it stands. The
            // strict comparison keeps the earlier row on a tie, and the null test admits the first
            // match whatever its length.
            if (deviceIdentifier.starts_with(identifier) && (best == nullptr || identifier.size() > bestLength)) {
                best = &row;
                bestLength = identifier.size();
            }
        }
    }
    if (best == nullptr) {
        bracken::Logging::info("No device support found for " + std::string(deviceIdentifier) + ", using default");
        return defaultSupport_.models;
    }
    bracken::Logging::debug("Matched " + std::string(deviceIdentifier) +
                            " to devices: " + quotedList(best->identifiers));
    // `best` points into deviceSupports_; the caller receives a copy of the models.
    return best->models;
}

} // namespace quillon
