/*
 * Runs the Whisper encoder behind the MLPredictor interface. make checks the folder's declared
 * features against the checkpoint's dimensions and builds the encoder once; predict then widens
 * the float16 mel input to float32, encodes it and returns the embeddings, transposed, as float16.
 * The buffers predict fills belong to the call, not to the predictor.
 */
#include "Platform/CoreML/Whisper/WhisperAudioEncoderPredictor.hpp"

#include "Platform/CoreML/MLDictionaryFeatureProvider.hpp"
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"
#include "Platform/CoreML/Whisper/WhisperFeatures.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

namespace platform {

std::shared_ptr<const MLPredictor> WhisperAudioEncoderPredictor::make(const MLModelFolder& folder,
                                                                      const MLModelConfiguration&)
{
    using whisper::Side;
    const auto dimensions = WhisperDimensions::fromHuggingFaceConfig(folder.parameters);
    // Both checks come before the weights are opened. predict sizes its output from the same
    // dimensions, so the declared shape and the returned one agree.
    whisper::requireFeature(folder, Side::input, "melspectrogram_features", MLMultiArrayDataType::float16,
                            {1, dimensions.melBins, 1, dimensions.melFrames()});
    whisper::requireFeature(folder, Side::output, "encoder_output_embeds", MLMultiArrayDataType::float16,
                            {1, dimensions.width, 1, dimensions.audioFrames});
    // The precision is read from the environment here, once per load; changing the variable later
    // does not affect this predictor.
    return std::make_shared<WhisperAudioEncoderPredictor>(
        WhisperEncoder(dimensions, WhisperTensors(folder.weights, folder.modelFile.parent_path() / "weights.bin"),
                       whisper::encoderWeightPrecision(Env::process())));
}

WhisperAudioEncoderPredictor::WhisperAudioEncoderPredictor(WhisperEncoder encoder) : encoder_(std::move(encoder)) {}

std::shared_ptr<MLFeatureProvider> WhisperAudioEncoderPredictor::predict(const MLFeatureProvider& inputs,
                                                                         const MLPredictionOptions&) const
{
    const auto& dimensions = encoder_.dimensions();
    const auto features = whisper::inputArray(inputs, "melspectrogram_features");
    std::vector<float> mel(static_cast<std::size_t>(features->count()));
    float16::toFloat(features->values<Float16>().data(), mel.data(), mel.size());

    const auto width = static_cast<std::size_t>(dimensions.width);
    const auto frames = static_cast<std::size_t>(dimensions.audioFrames);
    auto output = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, dimensions.width, 1, dimensions.audioFrames}, MLMultiArrayDataType::float16);
    // Stays valid after `output` is moved into the result, since the move passes on the pointer
    // and not the array.
    Float16* channelMajor = output->values<Float16>().data();
    encoder_.encode(mel.data(), [&](const float* embeddings) { // [W, D] → [D, W]
        // Each range of channels writes only its own rows of the output, so the workers need no
        // lock.
        WorkerPool::shared().parallelFor(width, 16, [&](std::size_t begin, std::size_t end) {
            std::vector<float> channel(frames);
            for (std::size_t c = begin; c < end; ++c) {
                // Gathers one channel into a contiguous row so that it converts in a single call.
                // With width 384 and 1500 frames, channel 5 of frame 2 is read at 2 * 384 + 5 =
                // 773 and ends up at 5 * 1500 + 2 = 7502.
                for (std::size_t t = 0; t < frames; ++t) channel[t] = embeddings[t * width + c];
                float16::fromFloat(channel.data(), channelMajor + c * frames, frames);
            }
        });
    });
    return std::make_shared<MLDictionaryFeatureProvider>(
        MLDictionaryFeatureProvider::Dictionary{{"encoder_output_embeds", MLFeatureValue(std::move(output))}});
}

} // namespace platform
