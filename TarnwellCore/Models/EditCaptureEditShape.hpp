#pragma once

#include <string>

namespace tarnwell {

// How an observed edit of a pasted text is graded; the raw value is the case name.
enum class EditCaptureEditShape {
    unedited,
    correctionShaped,
    midConfidence,
    discarded,
};

std::string to_string(EditCaptureEditShape shape);

} // namespace tarnwell
