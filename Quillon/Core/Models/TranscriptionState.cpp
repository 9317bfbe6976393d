/*
 * Maps a transcription state to its display text; a value outside the enumerators, such as one
 * made by a cast, gives an empty string.
 */
#include "Quillon/Core/Models/TranscriptionState.hpp"

namespace quillon {

std::string to_string(TranscriptionState state)
{
    // Without a default label, compilers can warn when a new state has no case.
    switch (state) {
    case TranscriptionState::convertingAudio:
        return "Converting Audio";
    case TranscriptionState::transcribing:
        return "Transcribing";
    case TranscriptionState::finished:
        return "Finished";
    }
    return {};
}

} // namespace quillon
