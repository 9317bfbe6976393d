#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// What the audio encoder returns.
class AudioEncoderOutput final : public platform::MLFeatureProvider {
public:
    // Throws std::invalid_argument for a null provider.
    explicit AudioEncoderOutput(std::shared_ptr<platform::MLFeatureProvider> features);
    // A dictionary provider holding exactly "encoder_output_embeds"; throws
    // std::invalid_argument for a null array.
    explicit AudioEncoderOutput(std::shared_ptr<platform::MLMultiArray> encoder_output_embeds);

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    // "encoder_output_embeds"; null when the prediction lacks it.
    std::shared_ptr<platform::MLMultiArray> encoder_output_embeds() const;

    std::shared_ptr<platform::MLFeatureProvider> provider;
};

} // namespace quillon
