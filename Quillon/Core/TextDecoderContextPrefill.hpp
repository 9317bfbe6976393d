#pragma once

#include "Quillon/Core/WhisperMLModel.hpp"

namespace quillon {

// Holds the optional "TextDecoderContextPrefill" model, which gives the first cache positions
// for a task and language in one prediction.
class TextDecoderContextPrefill : public WhisperMLModel {};

} // namespace quillon
