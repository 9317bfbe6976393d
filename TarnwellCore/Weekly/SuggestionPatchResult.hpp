#pragma once

#include <optional>

#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"

namespace tarnwell {

// The outcome of a decision on a weekly suggestion.
struct SuggestionPatchResult {
    enum class Kind {
        ok,       // accepted by the server; `suggestion` is the updated one
        conflict, // the configuration version sent is stale
        notFound, // the suggestion is gone
    };

    Kind kind = Kind::ok;
    std::optional<WeeklySuggestion> suggestion; // with `ok` only

    static SuggestionPatchResult ok(WeeklySuggestion updated) { return {Kind::ok, std::move(updated)}; }
    static SuggestionPatchResult conflict() { return {Kind::conflict, std::nullopt}; }
    static SuggestionPatchResult notFound() { return {Kind::notFound, std::nullopt}; }

    friend bool operator==(const SuggestionPatchResult&, const SuggestionPatchResult&) = default;
};

} // namespace tarnwell
