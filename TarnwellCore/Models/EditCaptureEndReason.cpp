/*
 * Converts end reasons to their case names and back; the way back searches the way out, so the
 * spellings live in a single switch.
 */
#include "TarnwellCore/Models/EditCaptureEndReason.hpp"

namespace tarnwell {

std::string to_string(EditCaptureEndReason reason)
{
    switch (reason) {
    case EditCaptureEndReason::idleTimeout:
        return "idleTimeout";
    case EditCaptureEndReason::focusChange:
        return "focusChange";
    case EditCaptureEndReason::appSwitch:
        return "appSwitch";
    case EditCaptureEndReason::appTerminated:
        return "appTerminated";
    case EditCaptureEndReason::hardCap:
        return "hardCap";
    case EditCaptureEndReason::pasteOver:
        return "pasteOver";
    case EditCaptureEndReason::lost:
        return "lost";
    case EditCaptureEndReason::systemSleep:
        return "systemSleep";
    case EditCaptureEndReason::newDictation:
        return "newDictation";
    case EditCaptureEndReason::secureField:
        return "secureField";
    case EditCaptureEndReason::denylisted:
        return "denylisted";
    case EditCaptureEndReason::axUnavailable:
        return "axUnavailable";
    }
    // Reached only by a value outside the enum, which then reads the same as a real `lost`.
    return "lost";
}

std::optional<EditCaptureEndReason> editCaptureEndReasonFromString(std::string_view text)
{
    // A new case must also join this array: without that it still encodes, but its own text
    // decodes to nothing and from_json throws.
    for (EditCaptureEndReason reason : allEditCaptureEndReasons) {
        if (to_string(reason) == text) return reason;
    }
    return std::nullopt;
}

} // namespace tarnwell
