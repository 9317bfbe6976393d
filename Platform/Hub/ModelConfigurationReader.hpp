#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace platform {

// Reads the configuration files of a model folder as the hub lays them out.
class ModelConfigurationReader {
public:
    // The largest tokenizer files are a few tens of megabytes.
    static constexpr std::size_t maximumFileBytes = 64 * 1024 * 1024;

    explicit ModelConfigurationReader(std::filesystem::path modelFolder);

    const std::filesystem::path& modelFolder() const { return modelFolder_; }

    // "tokenizer_config.json"; nothing when the folder has none. Throws HubError when the
    // file exists but cannot be read (unreadableFile) or parsed (invalidJson: also when longer than
    // maximumFileBytes or nested deeper than JsonLimits' default).
    std::optional<nlohmann::json> tokenizerConfig() const;

    // "tokenizer.json". Throws HubError when it is missing, unreadable or not JSON.
    nlohmann::json tokenizerData() const;

private:
    nlohmann::json readJson(const std::filesystem::path& file) const;

    std::filesystem::path modelFolder_;
};

} // namespace platform
