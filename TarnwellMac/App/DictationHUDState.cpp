/*
 * Maps each panel case to a fixed word for the log. The switch has no default, so compilers can
 * warn about an unhandled case; a value outside the enumeration ends as "hidden".
 */
#include "TarnwellMac/App/DictationHUDState.hpp"

namespace tarnwell {

std::string to_string(DictationHUDState::Case kind)
{
    using Case = DictationHUDState::Case;
    switch (kind) {
    case Case::listeningEdit:
        return "listeningEdit";
    case Case::improving:
        return "improving";
    case Case::result:
        return "result";
    case Case::error:
        return "error";
    case Case::hidden:
        return "hidden";
    case Case::warmingUp:
        return "warmingUp";
    case Case::listening:
        return "listening";
    case Case::recognizing:
        return "recognizing";
    case Case::cloudProcessing:
        return "cloudProcessing";
    }
    return "hidden";
}

} // namespace tarnwell
