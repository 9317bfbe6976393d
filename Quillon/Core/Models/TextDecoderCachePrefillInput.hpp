#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

namespace quillon {

// The context-prefill model's inputs: the task (1 to translate, 0 to transcribe) and the language token.
class TextDecoderCachePrefillInput final : public platform::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    TextDecoderCachePrefillInput(Array task, Array language);

    // "task", "language".
    std::set<std::string> featureNames() const override;
    // The field named exactly `name`; nothing for another name or an empty field.
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    Array task;
    Array language;
};

} // namespace quillon
