#pragma once

#include "TarnwellCore/Models/EditCaptureEditShape.hpp"

#include <cstddef>

namespace tarnwell::EditCaptureQuality {

// Grades an observed edit from its edit-distance ratio and the lengths (in characters) of the
// pasted and the observed text; the first rule that applies wins:
// ratio <= 0 or NaN: unedited; observed > 2 x pasted (pasted > 0): discarded; ratio < 0.3:
// correctionShaped; ratio <= 0.7: midConfidence; else discarded.
EditCaptureEditShape classify(double ratio, std::size_t pastedLength, std::size_t observedLength);

} // namespace tarnwell::EditCaptureQuality
