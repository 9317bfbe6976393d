#pragma once

#include "Platform/CoreML/MLModelConfiguration.hpp"
#include "Platform/CoreML/MLModelFolder.hpp"
#include "Platform/CoreML/MLPredictor.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// Builds the predictor of one model from its folder. Throws (preferably MLModelError) when the
// parameters or weights do not fit the kind; MLModel::load reports that with the file's name.
using MLPredictorFactory = std::function<std::shared_ptr<const MLPredictor>(const MLModelFolder& folder,
                                                                            const MLModelConfiguration& configuration)>;

// The model kinds that MLModel::load knows, by the "kind" of model.json. The shared registry
// knows the kinds of this library from the start: "scripted" (ScriptedPredictor) and the Whisper
// kinds (registerWhisperModelKinds). Other kinds are added once at start-up, before the first load.
class MLModelKindRegistry {
public:
    MLModelKindRegistry() = default; // empty: for tests that want their own set of kinds
    static MLModelKindRegistry& shared();

    // False, keeping the earlier factory, when `kind` is already known.
    bool add(std::string kind, MLPredictorFactory factory);
    bool contains(std::string_view kind) const;
    // Null when `kind` is unknown.
    MLPredictorFactory find(std::string_view kind) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, MLPredictorFactory, std::less<>> factories_;
};

} // namespace platform
