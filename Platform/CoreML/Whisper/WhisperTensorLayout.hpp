#pragma once

#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Names and shapes of the checkpoint tensors of each half of the model, named below
// "model.encoder." and "model.decoder." as in the Hugging Face layout.
namespace platform::whisper {

struct TensorDeclaration {
    std::string name;
    std::vector<std::int64_t> shape;
};

std::vector<TensorDeclaration> encoderTensors(const WhisperDimensions& dimensions);
std::vector<TensorDeclaration> decoderTensors(const WhisperDimensions& dimensions);

} // namespace platform::whisper
