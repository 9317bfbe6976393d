/*
 * Runs the encoder model on one window of features and reads its output sizes from the model
 * description. encodeFeatures checks the input, the model and the stop token in that order, then
 * predicts and unwraps the embeddings.
 */
#include "Quillon/Core/AudioEncoder.hpp"

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Foundation/SignpostScope.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Models/AudioEncoderInput.hpp"
#include "Quillon/Core/Models/AudioEncoderOutput.hpp"
#include "Quillon/Utilities/Signposts.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

// Gives no value when the dimension cannot be read, so callers must handle an absent size.
std::optional<int> embedsDimension(const std::shared_ptr<const platform::MLModel>& model, int position)
{
    const auto value = bracken::ModelUtilities::getModelOutputDimension(model, "encoder_output_embeds", position);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

std::optional<int> AudioEncoder::embedSize() const
{
    return embedsDimension(model(), 1);
}

std::optional<int> AudioEncoder::sequenceLength() const
{
    return embedsDimension(model(), 3);
}

std::shared_ptr<platform::MLMultiArray>
AudioEncoder::encodeFeatures(const std::shared_ptr<platform::MLMultiArray>& features, std::stop_token stop)
{
    if (!features) throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    // Fetched once, so the null check and the prediction use the same model.
    const auto encoderModel = model();
    if (!encoderModel) throw WhisperError::modelsUnavailable("Models are unavailable");
    // The only look at the token: a stop requested during the prediction does not interrupt it
    // here, and the embeddings are still returned.
    platform::throwIfStopRequested(stop);

    std::shared_ptr<platform::MLMultiArray> embeddings;
    {
        // The inner scope ends the signpost interval right after the prediction, also when that
        // throws.
        const platform::SignpostScope signpost(Signposts::audioEncoding(), "EncodeAudio");
        embeddings =
            AudioEncoderOutput(encoderModel->prediction(AudioEncoderInput(features), {})).encoder_output_embeds();
    }
    if (!embeddings) throw WhisperError::audioProcessingFailed("AudioEncoder output has no encoder_output_embeds");
    return embeddings;
}

} // namespace quillon
