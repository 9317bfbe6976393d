#include "Platform/CoreML/Whisper/WhisperAudioEncoderPredictor.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/WhisperFeatures.hpp"

namespace platform {

std::shared_ptr<const MLPredictor> WhisperAudioEncoderPredictor::make(const MLModelFolder& folder,
                                                                      const MLModelConfiguration&) {
    using whisper::Side;
    const auto dimensions = WhisperDimensions::fromHuggingFaceConfig(folder.parameters);
    whisper::requireFeature(folder, Side::input, "melspectrogram_features", MLMultiArrayDataType::float16,
                            {1, dimensions.melBins, 1, dimensions.melFrames()});
    whisper::requireFeature(folder, Side::output, "encoder_output_embeds", MLMultiArrayDataType::float16,
                            {1, dimensions.width, 1, dimensions.audioFrames});
    return std::make_shared<WhisperAudioEncoderPredictor>(
        WhisperEncoder(dimensions, WhisperTensors(folder.weights, folder.modelFile.parent_path() / "weights.bin")));
}

WhisperAudioEncoderPredictor::WhisperAudioEncoderPredictor(WhisperEncoder encoder) : encoder_(std::move(encoder)) {}

std::shared_ptr<MLFeatureProvider> WhisperAudioEncoderPredictor::predict(const MLFeatureProvider& inputs,
                                                                         const MLPredictionOptions&) const {
    const auto& dimensions = encoder_.dimensions();
    const auto features = whisper::inputArray(inputs, "melspectrogram_features");
    std::vector<float> mel(static_cast<std::size_t>(features->count()));
    float16::toFloat(features->values<Float16>().data(), mel.data(), mel.size());
    const auto embeddings = encoder_.encode(mel.data()); // [W, D]

    const auto width = static_cast<std::size_t>(dimensions.width);
    const auto frames = static_cast<std::size_t>(dimensions.audioFrames);
    std::vector<float> channelMajor(width * frames);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t c = 0; c < width; ++c) channelMajor[c * frames + t] = embeddings[t * width + c];
    }
    return std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider::Dictionary{
        {"encoder_output_embeds",
         MLFeatureValue(whisper::float16Array({1, dimensions.width, 1, dimensions.audioFrames}, channelMajor))}});
}

} // namespace platform
