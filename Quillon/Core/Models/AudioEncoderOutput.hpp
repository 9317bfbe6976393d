#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quillon/Core/Models/ModelOutput.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What the audio encoder returns.
class AudioEncoderOutput final : public ModelOutput {
public:
    // Throws std::invalid_argument for a null provider.
    explicit AudioEncoderOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "encoder_output_embeds"; throws
    // std::invalid_argument for a null array.
    explicit AudioEncoderOutput(std::shared_ptr<platform::MLMultiArray> encoder_output_embeds);

    // "encoder_output_embeds"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> encoder_output_embeds() const;
};

} // namespace quillon
