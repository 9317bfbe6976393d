/*
 * Builds the lists of tensor names and shapes for the encoder and the decoder from the model's
 * dimensions. Both start with the tensors outside the layers, append one block per layer through
 * shared helpers, and end with a final norm. Names are relative: the "model.encoder." or
 * "model.decoder." part is not included.
 */
#include "Platform/CoreML/Whisper/WhisperTensorLayout.hpp"

namespace platform::whisper {

namespace {

void addNorm(std::vector<TensorDeclaration>& tensors, const std::string& name, std::int64_t d)
{
    tensors.push_back({name + ".weight", {d}});
    tensors.push_back({name + ".bias", {d}});
}

// Declares seven tensors: k_proj has a weight but no bias, unlike the other three projections. The
// prefix comes without a trailing dot.
void addAttention(std::vector<TensorDeclaration>& tensors, const std::string& prefix, std::int64_t d)
{
    tensors.push_back({prefix + ".k_proj.weight", {d, d}});
    tensors.push_back({prefix + ".v_proj.weight", {d, d}});
    tensors.push_back({prefix + ".v_proj.bias", {d}});
    tensors.push_back({prefix + ".q_proj.weight", {d, d}});
    tensors.push_back({prefix + ".q_proj.bias", {d}});
    tensors.push_back({prefix + ".out_proj.weight", {d, d}});
    tensors.push_back({prefix + ".out_proj.bias", {d}});
}

// Here the prefix must already end in a dot, unlike in addAttention. Weights are [out, in], so fc1
// widens d to ff and fc2 narrows it back.
void addFeedForward(std::vector<TensorDeclaration>& tensors, const std::string& prefix, std::int64_t d, std::int64_t ff)
{
    tensors.push_back({prefix + "fc1.weight", {ff, d}});
    tensors.push_back({prefix + "fc1.bias", {ff}});
    tensors.push_back({prefix + "fc2.weight", {d, ff}});
    tensors.push_back({prefix + "fc2.bias", {d}});
    addNorm(tensors, prefix + "final_layer_norm", d);
}

} // namespace

std::vector<TensorDeclaration> encoderTensors(const WhisperDimensions& dimensions)
{
    const std::int64_t d = dimensions.width;
    std::vector<TensorDeclaration> tensors{
        {"conv1.weight", {d, dimensions.melBins, 3}},
        {"conv1.bias", {d}},
        {"conv2.weight", {d, d, 3}},
        {"conv2.bias", {d}},
        {"embed_positions.weight", {dimensions.audioFrames, d}},
    };
    // Each layer adds 7 + 2 + 6 = 15 tensors, so 4 layers give 5 + 60 + 2 = 67 in all.
    for (std::int64_t i = 0; i < dimensions.encoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        addAttention(tensors, p + "self_attn", d);
        addNorm(tensors, p + "self_attn_layer_norm", d);
        addFeedForward(tensors, p, d, dimensions.encoderFeedForward);
    }
    addNorm(tensors, "layer_norm", d);
    return tensors;
}

std::vector<TensorDeclaration> decoderTensors(const WhisperDimensions& dimensions)
{
    const std::int64_t d = dimensions.width;
    std::vector<TensorDeclaration> tensors{
        {"embed_tokens.weight", {dimensions.vocabulary, d}},
        {"embed_positions.weight", {dimensions.textPositions, d}},
    };
    // The second attention block and its norm raise a layer to 7 + 2 + 7 + 2 + 6 = 24 tensors; 4
    // layers give 2 + 96 + 2 = 100. No separate output projection is declared.
    for (std::int64_t i = 0; i < dimensions.decoderLayers; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        addAttention(tensors, p + "self_attn", d);
        addNorm(tensors, p + "self_attn_layer_norm", d);
        addAttention(tensors, p + "encoder_attn", d);
        addNorm(tensors, p + "encoder_attn_layer_norm", d);
        addFeedForward(tensors, p, d, dimensions.decoderFeedForward);
    }
    addNorm(tensors, "layer_norm", d);
    return tensors;
}

} // namespace platform::whisper
