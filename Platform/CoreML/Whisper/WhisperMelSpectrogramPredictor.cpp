/*
 * Serves log-mel features of raw audio as a predictor whose sizes are fixed when it is made. The
 * factory reads the declared shapes from the model folder, rejects those it cannot serve and
 * builds a LogMelSpectrogram from the mel count and audio length. Each prediction then runs that
 * stored object over the input samples and takes its output shape from it, so the folder is not
 * consulted again.
 */
#include "Platform/CoreML/Whisper/WhisperMelSpectrogramPredictor.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Whisper/WhisperFeatures.hpp"

namespace platform {

std::shared_ptr<const MLPredictor> WhisperMelSpectrogramPredictor::make(const MLModelFolder& folder,
                                                                        const MLModelConfiguration&)
{
    using whisper::Side;
    const auto audio = whisper::declaredShape(folder, Side::input, "audio");
    const auto features = whisper::declaredShape(folder, Side::output, "melspectrogram_features");
    // The size test comes first so that audio[0] is read only when it exists. The lower bound also
    // turns away zero, which the remainder test alone would accept.
    if (audio.size() != 1 || audio[0] < static_cast<std::int64_t>(LogMelSpectrogram::kFftSize) ||
        audio[0] % static_cast<std::int64_t>(LogMelSpectrogram::kHop) != 0) {
        throw MLModelError(MLModelError::Code::parameters,
                           folder.modelFile.string() + ": input \"audio\" must be [N] with N a multiple of 160");
    }
    // Bounds the mel count before it is cast to std::size_t below, where a negative value would
    // wrap to a huge one.
    if (features.size() != 4 || features[1] < 1 || features[1] > 512) {
        throw MLModelError(MLModelError::Code::parameters,
                           folder.modelFile.string() +
                               ": output \"melspectrogram_features\" must be [1, mels, 1, frames]");
    }
    // Exact, since the remainder was checked above: 480000 samples give 480000 / 160 = 3000
    // frames.
    const std::int64_t frames = audio[0] / static_cast<std::int64_t>(LogMelSpectrogram::kHop);
    whisper::requireFeature(folder, Side::input, "audio", MLMultiArrayDataType::float32, audio);
    whisper::requireFeature(folder, Side::output, "melspectrogram_features", MLMultiArrayDataType::float16,
                            {1, features[1], 1, frames});
    return std::make_shared<WhisperMelSpectrogramPredictor>(
        LogMelSpectrogram(static_cast<std::size_t>(features[1]), static_cast<std::size_t>(audio[0])));
}

WhisperMelSpectrogramPredictor::WhisperMelSpectrogramPredictor(LogMelSpectrogram spectrogram)
    : spectrogram_(std::move(spectrogram))
{
}

std::shared_ptr<MLFeatureProvider> WhisperMelSpectrogramPredictor::predict(const MLFeatureProvider& inputs,
                                                                           const MLPredictionOptions&) const
{
    // compute gets a bare pointer without a length, so the array must hold as many samples as the
    // spectrogram was built for.
    const auto audio = whisper::inputArray(inputs, "audio");
    const auto mel = spectrogram_.compute(audio->values<float>().data());
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(spectrogram_.melBins()), 1,
                                          static_cast<std::int64_t>(spectrogram_.frameCount())};
    return std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider::Dictionary{
        {"melspectrogram_features", MLFeatureValue(whisper::float16Array(shape, mel))}});
}

} // namespace platform
