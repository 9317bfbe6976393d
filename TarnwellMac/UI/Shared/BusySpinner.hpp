#pragma once

#include "TarnwellMac/UI/Shared/ProgressRing.hpp"

class QLabel;

namespace tarnwell {

// A turning ring for work under way, in the colour of secondary text, named `name` for tests.
ProgressRing* busySpinner(const char* name, QWidget* parent);

// A busy spinner at the start of `label`, inside it, so that it shows exactly while the label does;
// the label's text moves over to make room.
ProgressRing* spinnerInside(const char* name, QLabel* label);

} // namespace tarnwell
