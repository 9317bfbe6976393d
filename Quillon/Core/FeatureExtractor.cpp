/*
 * Runs one window of samples through the loaded mel model and hands back the resulting array. The
 * two size queries read the model's declared dimensions and run no prediction. For a prediction,
 * the samples are wrapped in MelSpectrogramInput and the result is read back by name through
 * MelSpectrogramOutput.
 */
#include "Quillon/Core/FeatureExtractor.hpp"

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Foundation/SignpostScope.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Quillon/Core/Models/MelSpectrogramInput.hpp"
#include "Quillon/Core/Models/MelSpectrogramOutput.hpp"
#include "Quillon/Utilities/Signposts.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

std::optional<int> narrowed(std::optional<std::int64_t> value)
{
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

std::optional<int> FeatureExtractor::melCount() const
{
    return narrowed(bracken::ModelUtilities::getModelOutputDimension(model(), "melspectrogram_features", 1));
}

std::optional<int> FeatureExtractor::windowSamples() const
{
    return narrowed(bracken::ModelUtilities::getModelInputDimension(model(), "audio", 0));
}

std::shared_ptr<platform::MLMultiArray>
FeatureExtractor::logMelSpectrogram(const std::shared_ptr<platform::MLMultiArray>& audio, std::stop_token stop)
{
    if (!audio) throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    // One local handle serves both the null test and the prediction, so both see the same model.
    const auto melModel = model();
    if (!melModel) throw WhisperError::modelsUnavailable("Models are unavailable");
    // The stop token is looked at once, here; it is not handed to the prediction.
    platform::throwIfStopRequested(stop);

    std::shared_ptr<platform::MLMultiArray> features;
    {
        // The block limits the signpost object's lifetime to the prediction and the reading of its
        // output.
        const platform::SignpostScope signpost(Signposts::featureExtractor(), "ExtractAudioFeatures");
        features = MelSpectrogramOutput(melModel->prediction(MelSpectrogramInput(audio), {})).melspectrogramFeatures();
    }
    if (!features) throw WhisperError::audioProcessingFailed("MelSpectrogram output has no melspectrogram_features");
    return features;
}

} // namespace quillon
