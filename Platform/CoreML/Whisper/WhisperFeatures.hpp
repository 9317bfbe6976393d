#pragma once

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Checks and accessors shared by the Whisper model kinds.
namespace platform::whisper {

enum class Side { input, output };

// Throws MLModelError (parameters) naming model.json unless the folder declares the
// multi-array feature with this data type and shape.
void requireFeature(const MLModelFolder& folder, Side side, const std::string& name, MLMultiArrayDataType dataType,
                    const std::vector<std::int64_t>& shape);

// The declared shape of a multi-array feature; throws like requireFeature when absent.
std::vector<std::int64_t> declaredShape(const MLModelFolder& folder, Side side, const std::string& name);

// The multi-array `name` of a prediction's inputs; throws MLModelError (featureType).
std::shared_ptr<MLMultiArray> inputArray(const MLFeatureProvider& inputs, const std::string& name);

// A new Float16 array of `shape` holding `values` (as many as the shape's elements).
std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values);

} // namespace platform::whisper
