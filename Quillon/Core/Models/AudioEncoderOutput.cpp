/*
 * Builds the encoder result around a prediction or around a bare array, and reads the embeddings
 * back by feature name. Both constructors end in ModelOutput, so the accessor takes the same path
 * for each.
 */
#include "Quillon/Core/Models/AudioEncoderOutput.hpp"

#include <map>
#include <stdexcept>

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"

namespace quillon {

AudioEncoderOutput::AudioEncoderOutput(std::shared_ptr<platform::MLFeatureProvider> features)
    : ModelOutput(std::move(features), "AudioEncoderOutput")
{
}

// The key must equal the name encoder_output_embeds() looks up, or that accessor would find
// nothing.
AudioEncoderOutput::AudioEncoderOutput(std::shared_ptr<platform::MLMultiArray> encoder_output_embedsArray)
    : ModelOutput(std::make_shared<platform::MLDictionaryFeatureProvider>(
                      std::map<std::string, std::shared_ptr<platform::MLMultiArray>, std::less<>>{
                          {"encoder_output_embeds", std::move(encoder_output_embedsArray)}}),
                  "AudioEncoderOutput")
{
}

std::shared_ptr<platform::MLMultiArray> AudioEncoderOutput::encoder_output_embeds() const
{
    return multiArray("encoder_output_embeds");
}

} // namespace quillon
