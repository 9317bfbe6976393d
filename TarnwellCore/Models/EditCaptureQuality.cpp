/*
 * Grades an edit by a chain of tests whose order matters.
 */
#include "TarnwellCore/Models/EditCaptureQuality.hpp"

namespace tarnwell::EditCaptureQuality {

EditCaptureEditShape classify(double ratio, std::size_t pastedLength, std::size_t observedLength)
{
    // Negated so that NaN, which fails every ordering comparison, also lands here.
    if (!(ratio > 0)) return EditCaptureEditShape::unedited;
    // Pasted 10, observed 21: discarded, although a ratio of 0.55 alone would be midConfidence.
    if (pastedLength > 0 && observedLength > 2 * pastedLength) return EditCaptureEditShape::discarded;
    if (ratio < 0.3) return EditCaptureEditShape::correctionShaped;
    if (ratio <= 0.7) return EditCaptureEditShape::midConfidence;
    return EditCaptureEditShape::discarded;
}

} // namespace tarnwell::EditCaptureQuality
