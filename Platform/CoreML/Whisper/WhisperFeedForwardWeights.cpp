/*
 * Looks up the six tensors of one MLP block by prefixed name, passing the shape each must have;
 * fc1 maps width to feedForward and fc2 maps it back, so their weight shapes are each other's
 * transpose.
 */
#include "Platform/CoreML/Whisper/WhisperFeedForwardWeights.hpp"

namespace platform {

WhisperFeedForwardWeights WhisperFeedForwardWeights::bind(const WhisperTensors& tensors, std::int64_t width,
                                                          std::int64_t feedForward, const std::string& layerPrefix)
{
    const std::int64_t d = width;
    const std::int64_t ff = feedForward;
    const std::string& p = layerPrefix;
    return WhisperFeedForwardWeights{
        .normWeight = tensors.get(p + "final_layer_norm.weight", {d}),
        .normBias = tensors.get(p + "final_layer_norm.bias", {d}),
        .fc1Weight = tensors.rows(p + "fc1.weight", {ff, d}),
        .fc1Bias = tensors.get(p + "fc1.bias", {ff}),
        .fc2Weight = tensors.rows(p + "fc2.weight", {d, ff}),
        .fc2Bias = tensors.get(p + "fc2.bias", {d}),
    };
}

} // namespace platform
