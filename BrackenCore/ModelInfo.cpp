/*
 * Converts between a model's name, version and variant and the places where its files sit.
 * downloadPattern and modelURL go from the parts to a pattern or a folder, and findBaseFolder goes
 * back from a path inside the model to the folder above it.
 */
#include "BrackenCore/ModelInfo.hpp"

#include "BrackenCore/MLComputeUnitsNames.hpp"

#include <iterator>

namespace bracken {

std::string ModelInfo::downloadPattern() const
{
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

std::filesystem::path ModelInfo::modelURL(const std::filesystem::path& baseURL) const
{
    auto url = baseURL / name;
    if (version) {
        url /= *version;
    }
    if (variant) {
        url /= *variant;
    }
    return url;
}

std::string ModelInfo::description() const
{
    auto text = name;
    for (const auto& part : {version, variant}) {
        if (part) {
            text += "/" + *part;
        }
    }
    return text;
}

std::string ModelInfo::debugDescription() const
{
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") +
           ", variant: " + variant.value_or("nil") + ", computeUnits: " + bracken::description(computeUnits) + ")";
}

std::optional<std::filesystem::path> ModelInfo::findBaseFolder(const std::filesystem::path& url) const
{
    auto current = url.lexically_normal();
    if (!current.has_filename() && current.has_parent_path()) {
        current = current.parent_path(); // a trailing "/"
    }
    // The root counts as a component, so the loop ends at "/", which is its own parent. With name
    // "enc", "/m/enc/v1/" steps from v1 to enc and returns "/m".
    while (std::distance(current.begin(), current.end()) >= 2) {
        if (current.filename() == name) {
            return current.parent_path();
        }
        current = current.parent_path();
    }
    return std::nullopt;
}

} // namespace bracken
