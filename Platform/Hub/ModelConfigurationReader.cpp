#include "Platform/Hub/ModelConfigurationReader.hpp"

#include "Platform/Hub/HubError.hpp"

#include <fstream>
#include <string>

namespace platform {

ModelConfigurationReader::ModelConfigurationReader(std::filesystem::path modelFolder)
    : modelFolder_(std::move(modelFolder))
{
}

std::optional<nlohmann::json> ModelConfigurationReader::tokenizerConfig() const
{
    const auto file = modelFolder_ / "tokenizer_config.json";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return std::nullopt;
    }
    return readJson(file);
}

nlohmann::json ModelConfigurationReader::tokenizerData() const
{
    const auto file = modelFolder_ / "tokenizer.json";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        throw HubError(HubError::Case::fileNotFound, file.string());
    }
    return readJson(file);
}

nlohmann::json ModelConfigurationReader::readJson(const std::filesystem::path& file) const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    std::ifstream stream(file, std::ios::binary);
    std::string contents(error ? 0 : size, '\0');
    if (error || !stream || !stream.read(contents.data(), static_cast<std::streamsize>(contents.size()))) {
        throw HubError(HubError::Case::unreadableFile, file.string());
    }
    auto json = nlohmann::json::parse(contents, nullptr, false);
    if (json.is_discarded()) {
        throw HubError(HubError::Case::invalidJson, file.string());
    }
    return json;
}

} // namespace platform
