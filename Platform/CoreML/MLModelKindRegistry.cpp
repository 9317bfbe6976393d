/*
 * Maps kind names to the factories that build predictors. A mutex guards the map, so kinds can be
 * added and looked up from several threads.
 */
#include "Platform/CoreML/MLModelKindRegistry.hpp"

#include "Platform/CoreML/ScriptedPredictor.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"

#include <utility>

namespace platform {

MLModelKindRegistry& MLModelKindRegistry::shared()
{
    // Every kind this library computes is known before the first load, so no caller has to
    // remember a registration step.
    static MLModelKindRegistry registry;
    // Initialising a local static runs once, and other threads wait for it, so nobody receives the
    // registry before the built-in kinds are in it.
    static const bool builtIn = [] {
        registry.add(std::string(ScriptedPredictor::kind), ScriptedPredictor::make);
        return registerWhisperModelKinds(registry);
    }();
    (void)builtIn;
    return registry;
}

bool MLModelKindRegistry::add(std::string kind, MLPredictorFactory factory)
{
    const std::lock_guard lock(mutex_);
    return factories_.emplace(std::move(kind), std::move(factory)).second;
}

bool MLModelKindRegistry::contains(std::string_view kind) const
{
    const std::lock_guard lock(mutex_);
    return factories_.find(kind) != factories_.end();
}

MLPredictorFactory MLModelKindRegistry::find(std::string_view kind) const
{
    const std::lock_guard lock(mutex_);
    const auto found = factories_.find(kind);
    // Returns a copy, so the factory runs after the lock is released and may itself use the
    // registry.
    return found == factories_.end() ? MLPredictorFactory() : found->second;
}

} // namespace platform
