#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// The outcome of one clean-up: the cleaned text and, when the model gave the structured reply with
// a non-empty second field, a formatted variant (paragraphs, lists).
struct NormalizationResult {
    std::string normalized;
    std::optional<std::string> formatted;

    friend bool operator==(const NormalizationResult&, const NormalizationResult&) = default;
};

} // namespace tarnwell
