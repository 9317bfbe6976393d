#pragma once

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLModelKindRegistry.hpp"
#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

// `count` values drawn uniformly from [-1, 1), the same for the same seed.
std::vector<float> randomValues(std::size_t count, unsigned seed);

// A sum in double precision beside the sum of its terms' magnitudes: a float32 kernel's result
// is within float32 rounding of it, a few ulps of the magnitudes, whatever order it adds in.
struct ExactSum {
    double value = 0.0;
    double magnitude = 0.0;

    void add(double term)
    {
        value += term;
        magnitude += std::fabs(term);
    }
    double tolerance() const { return 1e-6 * (magnitude + 1.0); }
};

// A micro Whisper (width 64, 2 + 2 layers) with the real vocabulary and window, generated,
// converted and loaded once per test process.
struct WhisperMicroModel {
    static const WhisperMicroModel& shared();
    static WhisperDimensions microDimensions();
    static AlignmentHeads microAlignmentHeads();

    // The encoder loaded anew with whisper::kWeightPrecisionVariable set to `weights` ("float32" or
    // "bfloat16"); `encoder` has the default precision of the level in use at the first load.
    std::shared_ptr<MLModel> encoderIn(const char* weights) const;
    // The encoder loaded anew with whisper::kWeightPrecisionVariable unset: its precision is the default
    // of the level in use now, so that a test capped below bfloat16 runs what such a processor
    // would.
    std::shared_ptr<MLModel> encoderAtTheLevelInUse() const;

    TemporaryDirectory directory{"whisper-micro"};
    std::filesystem::path checkpoint;
    std::filesystem::path variant;
    WhisperDimensions dimensions;
    MLModelKindRegistry kinds;
    std::shared_ptr<MLModel> mel;
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> decoder;

private:
    WhisperMicroModel();
};

// Drives a TextDecoder model the way the engine does: caches held here, the step's key and
// value copied in afterwards, masks opened one position per step.
class DecoderSession {
public:
    struct Step {
        std::vector<float> logits;
        std::vector<float> alignment; // empty when the model has no alignment output
    };

    DecoderSession(std::shared_ptr<MLModel> decoder, std::shared_ptr<MLMultiArray> encoderOutput);

    Step step(std::int32_t token);
    MLMultiArray& keyCache() { return *keyCache_; }
    MLMultiArray& valueCache() { return *valueCache_; }
    std::int64_t position() const { return position_; }

private:
    std::shared_ptr<MLModel> decoder_;
    std::shared_ptr<MLMultiArray> encoderOutput_;
    std::shared_ptr<MLMultiArray> keyCache_;
    std::shared_ptr<MLMultiArray> valueCache_;
    std::shared_ptr<MLMultiArray> updateMask_;
    std::shared_ptr<MLMultiArray> paddingMask_;
    std::int64_t embed_;
    std::int64_t cacheSize_;
    std::int64_t position_ = 0;
};

std::shared_ptr<MLMultiArray> runMel(const MLModel& mel, const std::vector<float>& audio);
std::shared_ptr<MLMultiArray> runEncoder(const MLModel& encoder, std::shared_ptr<MLMultiArray> mel);
std::vector<float> asFloats(const MLMultiArray& array);
// `count` greedy tokens after the prompt, each fed back as the next step's input.
std::vector<std::int32_t> greedyTokens(std::shared_ptr<MLModel> encoder, std::shared_ptr<MLModel> decoder,
                                       const std::shared_ptr<MLMultiArray>& mel, std::size_t count);

std::vector<float> readFloats(const std::filesystem::path& path);
void writeFloats(const std::filesystem::path& path, const std::vector<float>& values);

// An interpreter that can import numpy, or nothing.
std::optional<std::string> numpyPython();
// Runs the reference script with `arguments`; true when it exits with 0.
bool runReference(const std::string& python, const std::vector<std::string>& arguments);

} // namespace platform::testing
