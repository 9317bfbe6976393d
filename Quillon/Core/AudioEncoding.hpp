#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The audio-encoder stage.
class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;

    // Width of the encoder output once a model is loaded.
    virtual std::optional<int> embedSize() const = 0;

    // The encoder output for one window's features; fails like the feature extractor.
    virtual std::shared_ptr<platform::MLMultiArray>
    encodeFeatures(const std::shared_ptr<platform::MLMultiArray>& features, std::stop_token stop) = 0;
};

} // namespace quillon
