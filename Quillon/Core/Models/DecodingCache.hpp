#pragma once

#include <memory>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The cache part of one prediction of the decoder or of the prefill model.
struct DecodingCache {
    std::shared_ptr<platform::MLMultiArray> keyCache;
    std::shared_ptr<platform::MLMultiArray> valueCache;
    std::shared_ptr<platform::MLMultiArray> alignmentWeights;
};

} // namespace quillon
