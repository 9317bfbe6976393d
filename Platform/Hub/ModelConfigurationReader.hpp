#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace platform {

// Reads the configuration files of a model folder as the hub lays them out.
class ModelConfigurationReader {
public:
    explicit ModelConfigurationReader(std::filesystem::path modelFolder);

    const std::filesystem::path& modelFolder() const { return modelFolder_; }

    // "tokenizer_config.json"; nothing when the folder has none. Throws HubError when the
    // file exists but cannot be read or parsed.
    std::optional<nlohmann::json> tokenizerConfig() const;

    // "tokenizer.json". Throws HubError when it is missing, unreadable or not JSON.
    nlohmann::json tokenizerData() const;

private:
    nlohmann::json readJson(const std::filesystem::path& file) const;

    std::filesystem::path modelFolder_;
};

} // namespace platform
