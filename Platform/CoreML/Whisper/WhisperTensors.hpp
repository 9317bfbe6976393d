#pragma once

#include "Platform/CoreML/MLModelWeights.hpp"
#include "Platform/CoreML/Whisper/WeightRows.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The tensors of a Whisper model folder as float32, looked up by name and checked by shape.
// float32 tensors are read in place from the mapping, which this keeps alive; float16 tensors
// (how converted folders store them, to halve the download's footprint) are widened on first
// use and kept, except those only copied, which a model lays out anew.
class WhisperTensors {
public:
    // `file` names the weights in error messages.
    WhisperTensors(std::shared_ptr<const MLModelWeights> weights, std::filesystem::path file);

    // Throws MLModelError (parameters) naming the file and the tensor when it is missing, neither
    // float32 nor float16, or not of `shape`.
    const float* get(const std::string& name, const std::vector<std::int64_t>& shape) const;
    // The tensor where the mapping holds it, float32 or float16: nothing is widened. Throws as get().
    whisper::WeightRows rows(const std::string& name, const std::vector<std::int64_t>& shape) const;
    // The tensor as a float32 copy for the caller alone; nothing is kept here. Throws as get().
    std::vector<float> copy(const std::string& name, const std::vector<std::int64_t>& shape) const;
    // The same for a tensor the caller lays out anew and never reads here again: its pages of the
    // mapping are dropped from resident memory once copied. Throws as get().
    std::vector<float> take(const std::string& name, const std::vector<std::int64_t>& shape) const;
    // Whether the tensor is stored in float16, so that every value of it is exact in float16.
    // Throws as get().
    bool isFloat16(const std::string& name, const std::vector<std::int64_t>& shape) const;

private:
    struct Widened {
        std::mutex mutex;
        std::map<std::string, std::vector<float>, std::less<>> tensors;
    };

    // Throws as get() when the tensor is missing or unreadable.
    const MLWeightTensor& find(const std::string& name, const std::vector<std::int64_t>& shape) const;

    std::shared_ptr<const MLModelWeights> weights_;
    std::filesystem::path file_;
    std::shared_ptr<Widened> widened_; // shared by copies: the pointers handed out stay valid
};

} // namespace platform
