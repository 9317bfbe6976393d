#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The structured clean-up answer a model is asked for: {"normalized": ..., "formatted": ...}.
struct TwoFieldResponse {
    std::string normalized;
    std::optional<std::string> formatted; // a missing key and null both mean absent

    // Decodes a whole JSON text; other keys are ignored. Throws nlohmann::json::exception for text
    // that is not one JSON object, a missing or non-text "normalized", or a non-text "formatted".
    static TwoFieldResponse decode(std::string_view json);
};

} // namespace tarnwell
