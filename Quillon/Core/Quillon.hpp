#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "BrackenCore/Logging.hpp"
#include "BrackenCore/ModelState.hpp"
#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Hub/HubProgress.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Quillon/Core/Audio/AudioInputConfig.hpp"
#include "Quillon/Core/Audio/AudioProcessing.hpp"
#include "Quillon/Core/AudioEncoding.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/FeatureExtracting.hpp"
#include "Quillon/Core/ModelComputeOptions.hpp"
#include "Quillon/Core/Models/ModelSupport.hpp"
#include "Quillon/Core/Models/ModelSupportConfig.hpp"
#include "Quillon/Core/Models/ModelVariant.hpp"
#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Core/Models/TranscriptionState.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"
#include "Quillon/Core/QuillonConfig.hpp"
#include "Quillon/Core/SegmentSeeking.hpp"
#include "Quillon/Core/Text/WhisperTokenizer.hpp"
#include "Quillon/Core/TextDecoding.hpp"
#include "Quillon/Core/TranscribeTask.hpp"
#include "Quillon/Core/TranscriptionCallbacks.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/Outcome.hpp"
#include "Quillon/Utilities/Progress.hpp"

namespace quillon {

class VoiceActivityDetector;

// The on-device speech engine as callers see it: finds and downloads a Whisper model variant
// from a model repository, loads it into the pipeline stages, and transcribes audio.
//
// One facade may be used from several threads: its fields are guarded, the models are loaded
// once when several runs find them unloaded at the same time, and concurrent runs share the
// stages and the tokenizer read-only. Operations that may wait take a `stop` token; a stop
// request ends them with platform::CancellationError.
class Quillon {
public:
    using Results = std::vector<std::shared_ptr<TranscriptionResult>>;
    using ResultsOutcome = Outcome<Results>;
    using ModelStateCallback =
        std::function<void(std::optional<bracken::ModelState> previous, bracken::ModelState state)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;

    struct LanguageDetection {
        std::string language;
        std::map<std::string, float> langProbs;
    };

    static constexpr int sampleRate = platform::speechSampleRate;
    static constexpr int hopLength = 160;
    static constexpr float secondsPerTimeToken = Constants::secondsPerTimeToken;
    // The model repository of converted Whisper variants.
    static constexpr std::string_view defaultModelRepo = "bracken/quillon-coreml";

    // Sets up the stages, then sets up, prewarms and loads the models as the configuration asks.
    // Throws what setupModels, prewarmModels or loadModels throw.
    explicit Quillon(QuillonConfig config = {}, std::stop_token stop = {});
    virtual ~Quillon();

    Quillon(const Quillon&) = delete;
    Quillon& operator=(const Quillon&) = delete;

    // Fields. Every model-state assignment calls the model-state callback with the previous and
    // the new state; setting the tokenizer also sets the text decoder's.
    ModelVariant modelVariant() const;
    bracken::ModelState modelState() const;
    void setModelState(bracken::ModelState state);
    ModelComputeOptions modelCompute() const;
    void setModelCompute(ModelComputeOptions compute);
    AudioInputConfig audioInputConfig() const;
    void setAudioInputConfig(AudioInputConfig config);
    std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
    std::shared_ptr<AudioProcessing> audioProcessor() const;
    std::shared_ptr<FeatureExtracting> featureExtractor() const;
    std::shared_ptr<AudioEncoding> audioEncoder() const;
    std::shared_ptr<TextDecoding> textDecoder() const;
    std::shared_ptr<SegmentSeeking> segmentSeeker() const;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector() const;
    void setVoiceActivityDetector(std::shared_ptr<VoiceActivityDetector> detector);
    TranscriptionTimings currentTimings() const;
    std::shared_ptr<Progress> progress() const;
    std::optional<std::filesystem::path> modelFolder() const;
    void setModelFolder(std::optional<std::filesystem::path> folder);
    std::optional<std::filesystem::path> tokenizerFolder() const;
    void setTokenizerFolder(std::optional<std::filesystem::path> folder);
    bool useBackgroundDownloadSession() const;
    SegmentDiscoveryCallback segmentDiscoveryCallback() const;
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback);
    ModelStateCallback modelStateCallback() const;
    void setModelStateCallback(ModelStateCallback callback);
    TranscriptionStateCallback transcriptionStateCallback() const;
    void setTranscriptionStateCallback(TranscriptionStateCallback callback);

    // Model repository. None of these changes a facade.
    static std::string deviceName();
    // The built-in table's models for this machine.
    static ModelSupport recommendedModels();
    static ModelSupport recommendedRemoteModels(const std::string& repo,
                                                const std::optional<std::filesystem::path>& downloadBase,
                                                const std::optional<std::string>& token,
                                                const std::string& remoteConfigName, const std::string& endpoint);
    // The repository's model-support file, or the built-in table when it cannot be had.
    static ModelSupportConfig fetchModelSupportConfig(const std::string& repo,
                                                      const std::optional<std::filesystem::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::string& remoteConfigName, const std::string& endpoint);
    static std::vector<std::string> fetchAvailableModels(const std::string& repo,
                                                         const std::vector<std::string>& matching,
                                                         const std::optional<std::filesystem::path>& downloadBase,
                                                         const std::optional<std::string>& token,
                                                         const std::string& remoteConfigName,
                                                         const std::string& endpoint);
    // Downloads the repository folder of `variant` and returns it. Throws WhisperError
    // (modelsUnavailable) when no single folder matches, and the hub client's errors.
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase,
                                          bool useBackgroundSession, const std::string& repo,
                                          const std::optional<std::string>& token, const std::string& endpoint,
                                          const platform::HubProgressHandler& progressCallback = {},
                                          std::stop_token stop = {});
    // As download, awaited: no thread waits on the hub, and the file work and a conversion run on
    // `fileWork`. `progressCallback` is called on any thread, one call at a time, and must own what
    // it touches. Throws as download; platform::CancellationError once the task is cancelled.
    static platform::Task<std::filesystem::path>
    fetchDownload(std::string variant, std::optional<std::filesystem::path> downloadBase, bool useBackgroundSession,
                  std::string repo, std::optional<std::string> token, std::string endpoint,
                  platform::HubProgressHandler progressCallback, platform::Executor& fileWork);
    static std::vector<std::string> formatModelFiles(const std::vector<std::string>& files);

    // Model setup and loading.
    virtual void setupModels(const std::optional<std::string>& model,
                             const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download,
                             const std::string& remoteConfigName, const std::string& endpoint,
                             std::stop_token stop = {});
    virtual void prewarmModels();
    virtual void loadModels(bool prewarmMode = false);
    virtual void loadTokenizerIfNeeded();
    virtual void unloadModels();
    virtual void clearState();
    // Routes the engine's log lines to `callback` instead of the system log; empty removes it.
    virtual void loggingCallback(bracken::Logging::Callback callback);

    // Language detection on the first 30 s of the file. Throws WhisperError (loadAudioFailed)
    // for a missing file and the loader's errors.
    virtual LanguageDetection detectLanguage(const std::string& audioPath, std::stop_token stop = {});
    // Language detection on the first window of the samples (zero-padded when shorter).
    virtual LanguageDetection detectLangauge(std::span<const float> audioArray, std::stop_token stop = {});

    // Several files, one outcome (or optional result list) per path in path order; a file that
    // cannot be loaded gets the loading error.
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::string>& audioPaths,
                                                           const std::optional<DecodingOptions>& decodeOptions = {},
                                                           const TranscriptionCallback& callback = {},
                                                           std::stop_token stop = {});
    virtual std::vector<ResultsOutcome> transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                              const std::optional<DecodingOptions>& decodeOptions = {},
                                                              const TranscriptionCallback& callback = {},
                                                              std::stop_token stop = {});

    // Several arrays, one outcome (or optional result list) per array in input order.
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::vector<float>>& audioArrays,
                                                           const std::optional<DecodingOptions>& decodeOptions = {},
                                                           const TranscriptionCallback& callback = {},
                                                           std::stop_token stop = {});
    virtual std::vector<ResultsOutcome> transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                              const std::optional<DecodingOptions>& decodeOptions = {},
                                                              const TranscriptionCallback& callback = {},
                                                              std::stop_token stop = {});
    // Runs the arrays in batches of the largest `concurrentWorkerCount` (0 or no options: all
    // at once; a negative count: one array at a time), each run reporting its position as the
    // progress's `windowId` and its segments shifted by its seek offset.
    virtual std::vector<ResultsOutcome>
    transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                          const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                          const std::optional<std::vector<std::int64_t>>& seekOffsets = {},
                          const TranscriptionCallback& callback = {}, std::stop_token stop = {});

    // One file: the first result, null when there is none.
    virtual std::shared_ptr<TranscriptionResult>
    transcribeFirst(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions = {},
                    const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // One file, loaded whole at 16 kHz mono, then transcribed as an array.
    virtual Results transcribe(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions = {},
                               const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // One array: the first result, null when there is none.
    virtual std::shared_ptr<TranscriptionResult>
    transcribeFirst(std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions = {},
                    const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // One array: one result, or one per voice chunk when the options ask for VAD chunking and
    // the audio is longer than a window. Loads the models first when they are not loaded.
    virtual Results transcribe(std::span<const float> audioArray,
                               const std::optional<DecodingOptions>& decodeOptions = {},
                               const TranscriptionCallback& callback = {},
                               const SegmentDiscoveryCallback& segmentCallback = {}, std::stop_token stop = {});

    virtual std::unique_ptr<TranscribeTask>
    setupTranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                        std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                        std::shared_ptr<FeatureExtracting> featureExtractor,
                        std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                        std::shared_ptr<const WhisperTokenizer> tokenizer);
    virtual Results runTranscribeTask(std::span<const float> audioArray,
                                      const std::optional<DecodingOptions>& decodeOptions,
                                      const TranscriptionCallback& callback,
                                      const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop = {});

protected:
    // Samples per model window: the feature extractor's, or 30 s.
    std::int64_t windowSamples() const;
    // Loads the models unless they are loaded; callers that arrive while another loads wait
    // for that load instead of starting their own.
    void loadModelsIfNeeded();

private:
    void updateTimings(const std::function<void(TranscriptionTimings&)>& change);
    void replaceProgress();
    void reportTranscriptionState(TranscriptionState state) const;
    // The single-run and chunked paths of `transcribe`.
    Results transcribeChunked(std::span<const float> audioArray, const DecodingOptions& decodeOptions,
                              const TranscriptionCallback& callback, std::stop_token stop);
    ResultsOutcome runOne(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& options,
                          std::int64_t position, const std::optional<std::vector<std::int64_t>>& seekOffsets,
                          const TranscriptionCallback& callback, std::stop_token stop);

    mutable std::mutex mutex_;
    // Held for the whole of an on-demand load.
    std::mutex loadOnDemand_;

    ModelVariant modelVariant_ = ModelVariant::tiny;
    bracken::ModelState modelState_ = bracken::ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputConfig audioInputConfig_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector_;
    TranscriptionTimings currentTimings_;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    bool useBackgroundDownloadSession_ = false;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;
};

} // namespace quillon
