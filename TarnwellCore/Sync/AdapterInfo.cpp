/*
 * Maps AdapterInfo to and from a JSON object whose keys equal the member names, writing them in a
 * fixed order and reading each through the WireJson reader for its type.
 */
#include "TarnwellCore/Sync/AdapterInfo.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const AdapterInfo& info)
{
    json = nlohmann::ordered_json::object();
    json["version"] = info.version;
    json["file_size"] = info.file_size;
    json["sha256"] = info.sha256;
    json["samples_count"] = info.samples_count;
    json["created_at"] = info.created_at;
}

void from_json(const nlohmann::json& json, AdapterInfo& info)
{
    using namespace WireJson;
    // A complete temporary is built first, so a reader that throws leaves info unchanged.
    info = AdapterInfo{.version = requiredInteger(json, "version"),
                       .file_size = requiredInteger(json, "file_size"),
                       .sha256 = requiredString(json, "sha256"),
                       .samples_count = requiredInteger(json, "samples_count"),
                       .created_at = requiredString(json, "created_at")};
}

} // namespace tarnwell
