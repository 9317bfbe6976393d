/*
 * Declares the stages of a transcription and the conversion to their labels.
 */
#pragma once

#include <string>

namespace quillon {

enum class TranscriptionState { convertingAudio, transcribing, finished };

std::string to_string(TranscriptionState state);

} // namespace quillon
