#pragma once

#include "Platform/Foundation/JsonLimits.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace platform {

// The value of a JSON text within `limits`. Throws JsonError when the text is longer than
// limits.maximumBytes, nests arrays and objects deeper than limits.maximumDepth, or is not JSON;
// no other exception leaves it (bar std::bad_alloc).
nlohmann::json parseJson(std::string_view text, const JsonLimits& limits);

// The same for a file's contents; its size is checked before it is read. Throws JsonError as
// parseJson does and when the file cannot be read.
nlohmann::json readJsonFile(const std::filesystem::path& file, const JsonLimits& limits);

} // namespace platform
