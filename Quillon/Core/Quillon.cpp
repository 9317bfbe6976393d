/*
 * Builds the facade and guards its fields. The constructor settles every stage first, then sets
 * up, prewarms and loads the models in that order. Afterwards the accessors copy a field in or out
 * under one non-recursive mutex, so a caller holds its own snapshot or shared pointer once the
 * lock is gone. Code that already holds the mutex must therefore touch the fields directly and not
 * call an accessor.
 */
#include "Quillon/Core/Quillon.hpp"

#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Audio/VoiceActivityDetector.hpp"
#include "Quillon/Core/AudioEncoder.hpp"
#include "Quillon/Core/FeatureExtractor.hpp"
#include "Quillon/Core/Text/SegmentSeeker.hpp"
#include "Quillon/Core/TextDecoder.hpp"
#include "Quillon/Utilities/Constants.hpp"

namespace quillon {

// A null stage pointer gets the default implementation, while a null voice activity detector stays
// null. Without a tokenizer folder the download base takes its place, and that may be unset too.
// The virtual calls in the body run this class's own versions, because a derived class's overrides
// are not yet active during construction.
Quillon::Quillon(QuillonConfig config, std::stop_token stop)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions{})),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig{})),
      audioProcessor_(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker_(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      voiceActivityDetector_(config.voiceActivityDetector),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession)
{
    // A present list replaces the decoder's filters as a whole, even when it is empty. With a
    // decoder supplied by the caller, the change is made on that shared object.
    if (config.logitsFilters) {
        textDecoder_->logitsFilters = config.logitsFilters;
    }
    // The level belongs to the shared logger, not to this facade, so the facade constructed last
    // decides it for all. It is set before the model setup so that the messages below already obey
    // it.
    bracken::Logging::shared().setLogLevel(config.verbose ? config.logLevel : bracken::Logging::LogLevel::none);

    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder,
                config.download, std::string(Constants::defaultRemoteConfigName),
                config.modelEndpoint.value_or(std::string(Constants::defaultRemoteEndpoint)), stop);
    if (config.prewarm.value_or(false)) {
        bracken::Logging::info("Prewarming models...");
        prewarmModels();
    }
    // With load unset, a model folder in the configuration decides: given a folder the models load
    // now, without one they stay unloaded here. An explicit value wins either way, so false with a
    // folder skips loading. Only the configuration's folder counts, not one that setupModels may
    // have stored.
    if (config.load.value_or(config.modelFolder.has_value())) {
        bracken::Logging::info("Loading models...");
        loadModels(false);
    }
}

Quillon::~Quillon() = default;

ModelVariant Quillon::modelVariant() const
{
    const std::lock_guard lock(mutex_);
    return modelVariant_;
}

bracken::ModelState Quillon::modelState() const
{
    const std::lock_guard lock(mutex_);
    return modelState_;
}

// Swaps the state and copies the callback in one locked step, so the previous state passed on is
// exactly the one replaced. Assigning the state already held still notifies. When two threads
// assign at once, their callbacks may run in a different order from the assignments.
void Quillon::setModelState(bracken::ModelState state)
{
    bracken::ModelState previous;
    ModelStateCallback callback;
    {
        const std::lock_guard lock(mutex_);
        previous = modelState_;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    // Called after the lock is released, so the callback may use accessors such as modelState()
    // without deadlocking. An empty std::function would throw when called.
    if (callback) {
        callback(previous, state);
    }
}

ModelComputeOptions Quillon::modelCompute() const
{
    const std::lock_guard lock(mutex_);
    return modelCompute_;
}

void Quillon::setModelCompute(ModelComputeOptions compute)
{
    const std::lock_guard lock(mutex_);
    modelCompute_ = compute;
}

AudioInputConfig Quillon::audioInputConfig() const
{
    const std::lock_guard lock(mutex_);
    return audioInputConfig_;
}

void Quillon::setAudioInputConfig(AudioInputConfig config)
{
    const std::lock_guard lock(mutex_);
    audioInputConfig_ = std::move(config);
}

std::shared_ptr<const WhisperTokenizer> Quillon::tokenizer() const
{
    const std::lock_guard lock(mutex_);
    return tokenizer_;
}

void Quillon::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer)
{
    const std::lock_guard lock(mutex_);
    // Copy first, move second: the other order would store an emptied pointer here. Both
    // assignments share one lock, so concurrent calls cannot leave the facade and the decoder with
    // different tokenizers.
    tokenizer_ = tokenizer;
    textDecoder_->tokenizer = std::move(tokenizer);
}

std::shared_ptr<AudioProcessing> Quillon::audioProcessor() const
{
    const std::lock_guard lock(mutex_);
    return audioProcessor_;
}

std::shared_ptr<FeatureExtracting> Quillon::featureExtractor() const
{
    const std::lock_guard lock(mutex_);
    return featureExtractor_;
}

std::shared_ptr<AudioEncoding> Quillon::audioEncoder() const
{
    const std::lock_guard lock(mutex_);
    return audioEncoder_;
}

std::shared_ptr<TextDecoding> Quillon::textDecoder() const
{
    const std::lock_guard lock(mutex_);
    return textDecoder_;
}

std::shared_ptr<SegmentSeeking> Quillon::segmentSeeker() const
{
    const std::lock_guard lock(mutex_);
    return segmentSeeker_;
}

std::shared_ptr<VoiceActivityDetector> Quillon::voiceActivityDetector() const
{
    const std::lock_guard lock(mutex_);
    return voiceActivityDetector_;
}

void Quillon::setVoiceActivityDetector(std::shared_ptr<VoiceActivityDetector> detector)
{
    const std::lock_guard lock(mutex_);
    voiceActivityDetector_ = std::move(detector);
}

TranscriptionTimings Quillon::currentTimings() const
{
    const std::lock_guard lock(mutex_);
    return currentTimings_;
}

// Runs the change with the mutex held, which makes a read-modify-write of several timings one
// step. The function passed in must be short and must not call an accessor of this facade, since
// that would lock the same mutex again.
void Quillon::updateTimings(const std::function<void(TranscriptionTimings&)>& change)
{
    const std::lock_guard lock(mutex_);
    change(currentTimings_);
}

std::shared_ptr<Progress> Quillon::progress() const
{
    const std::lock_guard lock(mutex_);
    return progress_;
}

void Quillon::replaceProgress()
{
    const std::lock_guard lock(mutex_);
    // Installs a new object instead of resetting the old one, so whoever still holds the earlier
    // pointer keeps that run's progress.
    progress_ = std::make_shared<Progress>();
}

std::optional<std::filesystem::path> Quillon::modelFolder() const
{
    const std::lock_guard lock(mutex_);
    return modelFolder_;
}

void Quillon::setModelFolder(std::optional<std::filesystem::path> folder)
{
    const std::lock_guard lock(mutex_);
    modelFolder_ = std::move(folder);
}

std::optional<std::filesystem::path> Quillon::tokenizerFolder() const
{
    const std::lock_guard lock(mutex_);
    return tokenizerFolder_;
}

void Quillon::setTokenizerFolder(std::optional<std::filesystem::path> folder)
{
    const std::lock_guard lock(mutex_);
    tokenizerFolder_ = std::move(folder);
}

bool Quillon::useBackgroundDownloadSession() const
{
    const std::lock_guard lock(mutex_);
    return useBackgroundDownloadSession_;
}

SegmentDiscoveryCallback Quillon::segmentDiscoveryCallback() const
{
    const std::lock_guard lock(mutex_);
    return segmentDiscoveryCallback_;
}

void Quillon::setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback)
{
    const std::lock_guard lock(mutex_);
    segmentDiscoveryCallback_ = std::move(callback);
}

Quillon::ModelStateCallback Quillon::modelStateCallback() const
{
    const std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void Quillon::setModelStateCallback(ModelStateCallback callback)
{
    const std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

Quillon::TranscriptionStateCallback Quillon::transcriptionStateCallback() const
{
    const std::lock_guard lock(mutex_);
    return transcriptionStateCallback_;
}

void Quillon::setTranscriptionStateCallback(TranscriptionStateCallback callback)
{
    const std::lock_guard lock(mutex_);
    transcriptionStateCallback_ = std::move(callback);
}

std::int64_t Quillon::windowSamples() const
{
    // Goes through the locking accessor, so it must not be called with mutex_ held. The default
    // applies only when the extractor reports no window size.
    return featureExtractor()->windowSamples().value_or(Constants::defaultWindowSamples);
}

} // namespace quillon
