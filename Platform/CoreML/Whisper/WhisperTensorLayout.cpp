#include "Platform/CoreML/Whisper/WhisperTensorLayout.hpp"

namespace platform::whisper {

namespace {

void addNorm(std::vector<TensorSpec>& specs, const std::string& name, std::int64_t d) {
    specs.push_back({name + ".weight", {d}});
    specs.push_back({name + ".bias", {d}});
}

void addAttention(std::vector<TensorSpec>& specs, const std::string& prefix, std::int64_t d) {
    specs.push_back({prefix + ".k_proj.weight", {d, d}});
    specs.push_back({prefix + ".v_proj.weight", {d, d}});
    specs.push_back({prefix + ".v_proj.bias", {d}});
    specs.push_back({prefix + ".q_proj.weight", {d, d}});
    specs.push_back({prefix + ".q_proj.bias", {d}});
    specs.push_back({prefix + ".out_proj.weight", {d, d}});
    specs.push_back({prefix + ".out_proj.bias", {d}});
}

void addFeedForward(std::vector<TensorSpec>& specs, const std::string& prefix, std::int64_t d, std::int64_t ff) {
    specs.push_back({prefix + "fc1.weight", {ff, d}});
    specs.push_back({prefix + "fc1.bias", {ff}});
    specs.push_back({prefix + "fc2.weight", {d, ff}});
    specs.push_back({prefix + "fc2.bias", {d}});
    addNorm(specs, prefix + "final_layer_norm", d);
}

} // namespace

std::vector<TensorSpec> encoderTensors(const WhisperDimensions& dimensions) {
    const std::int64_t d = dimensions.width;
    std::vector<TensorSpec> specs{
        {"conv1.weight", {d, dimensions.melBins, 3}},
        {"conv1.bias", {d}},
        {"conv2.weight", {d, d, 3}},
        {"conv2.bias", {d}},
        {"embed_positions.weight", {dimensions.audioFrames, d}},
    };
    for (std::int64_t i = 0; i < dimensions.encoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        addAttention(specs, p + "self_attn", d);
        addNorm(specs, p + "self_attn_layer_norm", d);
        addFeedForward(specs, p, d, dimensions.encoderFeedForward);
    }
    addNorm(specs, "layer_norm", d);
    return specs;
}

std::vector<TensorSpec> decoderTensors(const WhisperDimensions& dimensions) {
    const std::int64_t d = dimensions.width;
    std::vector<TensorSpec> specs{
        {"embed_tokens.weight", {dimensions.vocabulary, d}},
        {"embed_positions.weight", {dimensions.textPositions, d}},
    };
    for (std::int64_t i = 0; i < dimensions.decoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        addAttention(specs, p + "self_attn", d);
        addNorm(specs, p + "self_attn_layer_norm", d);
        addAttention(specs, p + "encoder_attn", d);
        addNorm(specs, p + "encoder_attn_layer_norm", d);
        addFeedForward(specs, p, d, dimensions.decoderFeedForward);
    }
    addNorm(specs, "layer_norm", d);
    return specs;
}

} // namespace platform::whisper
