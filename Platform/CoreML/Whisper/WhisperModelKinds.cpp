/*
 * Ties each Whisper kind string to the make function of its predictor.
 */
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"

#include "Platform/CoreML/Whisper/WhisperAudioEncoderPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperMelSpectrogramPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperTextDecoderPredictor.hpp"

#include <string>

namespace platform {

bool registerWhisperModelKinds(MLModelKindRegistry& registry)
{
    // Each result is stored before the && below, so a kind that is already known does not keep the
    // later ones from being added, as short-circuiting would.
    const bool mel =
        registry.add(std::string(WhisperMelSpectrogramPredictor::kind), WhisperMelSpectrogramPredictor::make);
    const bool encoder =
        registry.add(std::string(WhisperAudioEncoderPredictor::kind), WhisperAudioEncoderPredictor::make);
    const bool decoder =
        registry.add(std::string(WhisperTextDecoderPredictor::kind), WhisperTextDecoderPredictor::make);
    return mel && encoder && decoder;
}

} // namespace platform
