#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The mel-spectrogram model's input: one window of 16 kHz mono samples.
class MelSpectrogramInput final : public platform::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    explicit MelSpectrogramInput(Array audio);

    // "audio".
    std::set<std::string> featureNames() const override;
    // The field named exactly `name`; nothing for another name or an empty field.
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    Array audio;
};

} // namespace quillon
