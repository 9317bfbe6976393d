#pragma once

#include "Platform/Runtime/Task.hpp"
#include "TarnwellMac/App/LocalTranscriber.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace tarnwell {

// Fetches (when missing) and loads the on-device speech model for dictation.
class SpeechModelLoader {
public:
    // Both may be called on any thread.
    using DownloadProgress = std::function<void(std::optional<double> fraction)>;
    using PreparingModel = std::function<void()>;

    virtual ~SpeechModelLoader() = default;

    // True when the model's files are on disk, whole.
    virtual bool isModelCached() const = 0;
    // True when some of the model's files are on disk but not all of them whole: a load fetches
    // it again.
    virtual bool isModelDamaged() const = 0;
    // Removes what interrupted conversions left beside the model (hidden folders that may each hold
    // a whole model), passing over a model that another process is installing. At start, before
    // the first load.
    virtual void removeConversionLeftovers() = 0;
    // A new engine with the model loaded, downloading it first when it is not cached. Throws the
    // download's or the load's error.
    virtual platform::Task<std::shared_ptr<LocalTranscriber>> load(DownloadProgress onDownloadProgress,
                                                                   PreparingModel onPreparingModel) = 0;
};

} // namespace tarnwell
