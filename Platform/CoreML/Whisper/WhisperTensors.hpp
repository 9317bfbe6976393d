#pragma once

#include "Platform/CoreML/MLModelWeights.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The float32 tensors of a Whisper model folder, looked up by name and checked by shape.
// Holds the mapping alive for the pointers it hands out.
class WhisperTensors {
public:
    // `file` names the weights in error messages.
    WhisperTensors(std::shared_ptr<const MLModelWeights> weights, std::filesystem::path file);

    // Throws MLModelError (parameters) naming the file and the tensor when it is missing, not
    // float32 or not of `shape`.
    const float* get(const std::string& name, const std::vector<std::int64_t>& shape) const;

private:
    std::shared_ptr<const MLModelWeights> weights_;
    std::filesystem::path file_;
};

} // namespace platform
