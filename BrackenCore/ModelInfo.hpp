#pragma once

#include "Platform/CoreML/MLComputeUnits.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace bracken {

// Where one model sits in a model repository: <name>/<version>/<variant>/.
struct ModelInfo {
    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all;

    // name/(version or *)/(variant or *)/*
    std::string downloadPattern() const;
    // baseURL/name, then /version and /variant when present.
    std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The present values among name, version and variant, joined with "/".
    std::string description() const;
    std::string debugDescription() const;
    // Walking up from `url` (itself first): the parent of the first folder named `name`;
    // nothing once fewer than two path components remain.
    std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& url) const;
};

} // namespace bracken
