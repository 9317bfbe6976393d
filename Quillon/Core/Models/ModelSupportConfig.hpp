#pragma once

#include "Quillon/Core/Models/DeviceSupport.hpp"
#include "Quillon/Core/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A model repository's device-support table ("config.json"): which model folders suit which
// devices. The known models, each row's disabled list and the default row are worked out
// from the rows when the table is built.
class ModelSupportConfig {
public:
    // With `includeFallback`, a table whose name is part of the built-in table's name
    // ("quillon-coreml-fallback") is merged with the built-in rows.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    // Reads "name", "version" and "device_support" and merges with the built-in rows as the
    // constructor does. Throws nlohmann::json::exception for a missing key or a wrong type.
    static ModelSupportConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // Remote rows first, each enriched by the built-in row that shares one of its identifiers,
    // then the built-in rows for devices the remote rows do not name.
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);

    // The models of the row with the longest identifier that begins the device identifier
    // (the earlier row on equal lengths), else the default row's models.
    ModelSupport modelSupport(std::string_view deviceIdentifier) const;

    const std::string& repoName() const { return repoName_; }
    const std::string& repoVersion() const { return repoVersion_; }
    const std::vector<DeviceSupport>& deviceSupports() const { return deviceSupports_; }
    const std::vector<std::string>& knownModels() const { return knownModels_; }
    const DeviceSupport& defaultSupport() const { return defaultSupport_; }

private:
    std::string repoName_;
    std::string repoVersion_;
    std::vector<DeviceSupport> deviceSupports_;
    std::vector<std::string> knownModels_;
    DeviceSupport defaultSupport_;
};

} // namespace quillon
