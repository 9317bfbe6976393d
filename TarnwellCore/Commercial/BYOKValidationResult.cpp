/*
 * Gives a result's case its name; networkError leaves the switch by break and shares the last
 * return with a value outside the enum, and the status plays no part.
 */
#include "TarnwellCore/Commercial/BYOKValidationResult.hpp"

namespace tarnwell {

std::string_view to_string(BYOKValidationResult::Case kind)
{
    switch (kind) {
    case BYOKValidationResult::Case::valid:
        return "valid";
    case BYOKValidationResult::Case::invalid:
        return "invalid";
    case BYOKValidationResult::Case::throttled:
        return "throttled";
    case BYOKValidationResult::Case::vendorError:
        return "vendorError";
    case BYOKValidationResult::Case::networkError:
        break;
    }
    return "networkError";
}

} // namespace tarnwell
