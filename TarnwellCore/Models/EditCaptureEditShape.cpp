/*
 * Spells each grade as its case name.
 */
#include "TarnwellCore/Models/EditCaptureEditShape.hpp"

namespace tarnwell {

std::string to_string(EditCaptureEditShape shape)
{
    switch (shape) {
    case EditCaptureEditShape::unedited:
        return "unedited";
    case EditCaptureEditShape::correctionShaped:
        return "correctionShaped";
    case EditCaptureEditShape::midConfidence:
        return "midConfidence";
    case EditCaptureEditShape::discarded:
        return "discarded";
    }
    // Reached only by a value outside the enum; with no default label, compilers can warn when a
    // case is missing.
    return "discarded";
}

} // namespace tarnwell
