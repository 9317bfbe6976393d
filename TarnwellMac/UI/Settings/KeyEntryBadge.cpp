/*
 * Turns the validation state of a key into the text, icon and colour to draw, as a plain value
 * with no widget involved. A running validation is tested first and so hides an earlier result;
 * with neither, the default value of kind `none` comes back.
 */
#include "TarnwellMac/UI/Settings/KeyEntryBadge.hpp"

namespace tarnwell {

namespace {

KeyEntryBadge resultBadge(const BYOKValidationResult& result)
{
    using Case = BYOKValidationResult::Case;
    const auto badge = [](std::string text, std::string_view image, StateColour colour) {
        return KeyEntryBadge{KeyEntryBadge::Kind::result, std::move(text), image, colour};
    };
    switch (result.kind) {
    case Case::valid:
        return badge("Valid", "checkmark.circle.fill", StateColour::green);
    case Case::invalid:
        return badge("Invalid — key rejected", "xmark.circle.fill", StateColour::red);
    case Case::throttled:
        return badge("Rate limited — key likely valid", "clock.badge.exclamationmark", StateColour::orange);
    case Case::networkError:
        return badge("Network error — try again", "wifi.exclamationmark", StateColour::orange);
    case Case::vendorError:
        // The status number is part of the text here: 503 reads "Service error (503) — try again".
        return badge("Service error (" + std::to_string(result.status) + ") — try again",
                     "exclamationmark.triangle.fill", StateColour::orange);
    }
    // Reached just for a kind outside the cases above; the default badge shows nothing.
    return {};
}

} // namespace

KeyEntryBadge KeyEntryBadge::of(bool isValidating, const std::optional<BYOKValidationResult>& status)
{
    if (isValidating) {
        return {Kind::validating, std::string(validatingText), {}, StateColour::secondary};
    }
    return status ? resultBadge(*status) : KeyEntryBadge{};
}

} // namespace tarnwell
