#pragma once

#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"
#include "TarnwellMac/UI/Settings/StateColour.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// What an own-key row shows at the right of its title: a spinner while a validation runs (over
// any earlier result), else the last result's label, else nothing.
struct KeyEntryBadge {
    enum class Kind {
        none,
        validating, // spinner and "Validating…"
        result,     // icon and label in `colour`
    };

    static constexpr std::string_view validatingText = "Validating…";

    Kind kind = Kind::none;
    std::string text;
    std::string_view systemImage;
    StateColour colour = StateColour::secondary;

    static KeyEntryBadge of(bool isValidating, const std::optional<BYOKValidationResult>& status);

    friend bool operator==(const KeyEntryBadge&, const KeyEntryBadge&) = default;
};

} // namespace tarnwell
