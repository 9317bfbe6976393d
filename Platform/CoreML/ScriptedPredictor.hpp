#pragma once

#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLPredictor.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The "scripted" model kind: outputs filled by fixed rules, so that the engine's loops run
// deterministically in tests without real weights. Its "parameters" in model.json:
//
//   {
//     "error": "Scripted failure",            // optional: every prediction throws this message
//     "outputs": {                            // optional; an output not listed is all zeros
//       "<output name>": {
//         "fill": -10.0,                      // every element (default 0)
//         "fillFromInput": "cache_length",    // or: every element = element 0 of that input
//         "peaks": {                          // optional, applied after the fill
//           "input": "cache_length",          //   k = element 0 of this input
//           "tokens": [50364, 440, 50257],    //   in every row, position tokens[k] of the last
//           "value": 10.0                     //   dimension is set to value (the last token once
//         }                                   //   k is past the end)
//       }
//     }
//   }
//
// Every output must be a multi-array; a decoder whose logits peak at the token scripted for its
// cache_length emits that token sequence under greedy decoding.
class ScriptedPredictor final : public MLPredictor {
public:
    static constexpr std::string_view kind = "scripted";

    // The registry's factory; throws MLModelError for parameters that do not fit the description.
    static std::shared_ptr<const MLPredictor> make(const MLModelFolder& folder,
                                                   const MLModelConfiguration& configuration);

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& inputs,
                                               const MLPredictionOptions& options) const override;

private:
    struct Peaks {
        std::string input;
        std::vector<std::int64_t> tokens;
        double value = 0;
    };
    struct OutputRule {
        MLMultiArrayConstraint constraint;
        double fill = 0;
        std::optional<std::string> fillFromInput;
        std::optional<Peaks> peaks;
    };

    std::optional<std::string> error_;
    std::map<std::string, OutputRule, std::less<>> outputs_;

    std::shared_ptr<MLMultiArray> produce(const OutputRule& rule, const MLFeatureProvider& inputs) const;
};

} // namespace platform
