/*
 * Loads a model folder's tokenizer files as JSON. Both public readers check that the file exists
 * and then share readJson, which bounds the size before allocating and turns read and parse
 * failures into HubError with the file's path.
 */
#include "Platform/Hub/ModelConfigurationReader.hpp"

#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/JsonError.hpp"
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
    // With an error code, exists() returns false instead of throwing when the status query fails,
    // so that also counts as no file.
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
    if (error || !stream) {
        throw HubError(HubError::Case::unreadableFile, file.string());
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory. Exactly
    // maximumFileBytes still passes.
    if (size > maximumFileBytes) {
        throw HubError(HubError::Case::invalidJson, file.string());
    }
    std::string contents(size, '\0');
    // A file that shrank since its size was taken gives a short read, which fails the stream and
    // ends as unreadableFile.
    if (!stream.read(contents.data(), static_cast<std::streamsize>(contents.size()))) {
        throw HubError(HubError::Case::unreadableFile, file.string());
    }
    try {
        return parseJson(contents, JsonLimits{.maximumBytes = maximumFileBytes});
    } catch (const JsonError&) {
        throw HubError(HubError::Case::invalidJson, file.string());
    }
}

} // namespace platform
