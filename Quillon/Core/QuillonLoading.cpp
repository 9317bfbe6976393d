// The facade's model setup, loading, prewarming, tokenizer and unloading.
#include "Quillon/Core/Quillon.hpp"

#include "BrackenCore/ModelUtilities.hpp"
#include "Platform/Hub/HubApi.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Quillon/Core/TextDecoderContextPrefill.hpp"
#include "Quillon/Core/WhisperMLModel.hpp"
#include "Quillon/Utilities/ModelUtilities.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

#include <chrono>
#include <cstdio>

namespace quillon {
namespace {

// The decoder output width that marks an English-only model. loadTokenizerIfNeeded compares for
// equality, so 51864 gives isModelMultilingual = false, while 51865, like every other width, gives
// true. detectLangauge refuses to run on that false flag.
constexpr int englishOnlyVocabulary = 51864;

// Used for log lines: 1.234 becomes "1.23". snprintf is given the buffer size, so a value too long
// for 32 characters is cut short rather than written past the end.
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The start must come from now(), which reads the same clock; a time point from another clock
// would make the difference meaningless.
double secondsSince(platform::Clock::TimePoint start)
{
    return std::chrono::duration<double>(platform::SystemClock::shared().now() - start).count();
}

platform::Clock::TimePoint now()
{
    return platform::SystemClock::shared().now();
}

std::string exceptionText(const std::exception& error)
{
    return error.what();
}

// Loads one stage that holds a model; a replacement stage without a model holder is skipped.
// The seconds the load took, when it ran.
template <class Stage>
std::optional<double> loadHolder(const std::shared_ptr<Stage>& stage, const std::filesystem::path& location,
                                 platform::MLComputeUnits units, bool prewarmMode)
{
    // The stage interfaces do not have to derive from WhisperMLModel, so the cast finds out at run
    // time. A null stage also casts to null and is skipped.
    auto* holder = dynamic_cast<WhisperMLModel*>(stage.get());
    if (holder == nullptr) {
        return std::nullopt;
    }
    const auto start = now();
    holder->loadModel(location, units, prewarmMode);
    return secondsSince(start);
}

// The counterpart of loadHolder: a stage without a model holder is left alone, so unloadModels can
// pass each stage without testing it first.
template <class Stage>
void unloadHolder(const std::shared_ptr<Stage>& stage)
{
    if (auto* holder = dynamic_cast<WhisperMLModel*>(stage.get())) {
        holder->unloadModel();
    }
}

} // namespace

// Settles which folder the models come from and stores it with setModelFolder; loading is left to
// loadModels. An explicit folder comes first, then a download if one is allowed.
void Quillon::setupModels(const std::optional<std::string>& model,
                          const std::optional<std::filesystem::path>& downloadBase,
                          const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                          const std::optional<std::string>& modelFolder, bool download,
                          const std::string& remoteConfigName, const std::string& endpoint, std::stop_token stop)
{
    // A given folder wins even when download is true, and the model, repository and token are then
    // ignored. The path is not checked here; loadModels looks for the files in it.
    if (modelFolder) {
        setModelFolder(std::filesystem::path(*modelFolder));
        return;
    }
    // The folder keeps its present value, so if none was ever set, loadModels is where the error
    // appears.
    if (!download) {
        return;
    }
    const auto repo = modelRepo.value_or(std::string(defaultModelRepo));
    // A named model is used as it is. Otherwise the support file picks the default for this
    // device, and a failed fetch of that file yields the built-in list instead of an error.
    const auto variant = model ? *model
                               : fetchModelSupportConfig(repo, downloadBase, modelToken, remoteConfigName, endpoint)
                                     .modelSupport(deviceName())
                                     .defaultModel;
    // Failures of the download are rewrapped with the original text kept at the end of the
    // message. Exceptions not derived from std::exception pass through unchanged.
    try {
        setModelFolder(Quillon::download(variant, downloadBase, useBackgroundDownloadSession(), repo, modelToken,
                                         endpoint, {}, stop));
    } catch (const std::exception& error) {
        throw WhisperError::modelsUnavailable(
            "Model not found. Please check the model or repo name and try again.\nError: " + exceptionText(error));
    }
}

// Takes the same path as a full load but stops at the prewarmed state without a tokenizer.
// loadModelsIfNeeded accepts only the loaded state, so it still does a full load afterwards.
void Quillon::prewarmModels()
{
    loadModels(true);
}

void Quillon::loadModels(bool prewarmMode)
{
    setModelState(prewarmMode ? bracken::ModelState::prewarming : bracken::ModelState::loading);
    const auto start = now();
    const auto folder = modelFolder();
    if (!folder) {
        throw WhisperError::modelsUnavailable("Model folder is not set.");
    }
    bracken::Logging::debug("Loading models from " + folder->string() +
                            " with prewarmMode: " + (prewarmMode ? "true" : "false"));

    const auto melPath = bracken::ModelUtilities::detectModelURL(*folder, "MelSpectrogram");
    const auto encoderPath = bracken::ModelUtilities::detectModelURL(*folder, "AudioEncoder");
    const auto decoderPath = bracken::ModelUtilities::detectModelURL(*folder, "TextDecoder");
    const auto prefillPath = bracken::ModelUtilities::detectModelURL(*folder, "TextDecoderContextPrefill");
    // All three files are checked before any stage loads, and they are needed even when a
    // replacement stage would not open its own. The prefill file is left out because it is
    // optional.
    for (const auto& path : {melPath, encoderPath, decoderPath}) {
        if (!std::filesystem::exists(path)) {
            throw WhisperError::modelsUnavailable("Model file not found at " + path.string());
        }
    }

    const auto compute = modelCompute();
    const auto extractor = featureExtractor();
    // loadHolder would skip a replacement stage by itself; testing here keeps the log from
    // announcing a load that does not happen.
    if (dynamic_cast<WhisperMLModel*>(extractor.get()) != nullptr) {
        bracken::Logging::debug("Loading feature extractor");
        loadHolder(extractor, melPath, compute.melCompute, prewarmMode);
        bracken::Logging::debug("Loaded feature extractor");
    }

    const auto decoder = textDecoder();
    if (std::filesystem::exists(prefillPath)) {
        bracken::Logging::debug("Loading text decoder prefill data");
        decoder->prefillData = std::make_shared<TextDecoderContextPrefill>();
        decoder->prefillData->loadModel(prefillPath, compute.prefillCompute, prewarmMode);
        bracken::Logging::debug("Loaded text decoder prefill data");
    }

    if (dynamic_cast<WhisperMLModel*>(decoder.get()) != nullptr) {
        bracken::Logging::debug("Loading text decoder");
        // The optional can be dereferenced because loadHolder repeats the cast that has just
        // succeeded, so it returns a time or throws.
        const auto took = *loadHolder(decoder, decoderPath, compute.textDecoderCompute, prewarmMode);
        // Prewarming and loading write to different fields, so a full load after a prewarm does
        // not overwrite the specialization time.
        updateTimings([&](TranscriptionTimings& timings) {
            (prewarmMode ? timings.decoderSpecializationTime : timings.decoderLoadTime) = took;
        });
        bracken::Logging::debug("Loaded text decoder in " + seconds(took) + "s");
    }

    const auto encoder = audioEncoder();
    if (dynamic_cast<WhisperMLModel*>(encoder.get()) != nullptr) {
        bracken::Logging::debug("Loading audio encoder");
        const auto took = *loadHolder(encoder, encoderPath, compute.audioEncoderCompute, prewarmMode);
        updateTimings([&](TranscriptionTimings& timings) {
            (prewarmMode ? timings.encoderSpecializationTime : timings.encoderLoadTime) = took;
        });
        bracken::Logging::debug("Loaded audio encoder in " + seconds(took) + "s");
    }

    if (prewarmMode) {
        setModelState(bracken::ModelState::prewarmed);
        updateTimings([&](TranscriptionTimings& timings) { timings.prewarmLoadTime = secondsSince(start); });
        return;
    }
    // Has to follow the decoder and encoder loads, whose logits and embedding sizes choose the
    // variant. It also has to precede the loaded state, since that state lets loadModelsIfNeeded
    // return at once in other threads.
    loadTokenizerIfNeeded();
    setModelState(bracken::ModelState::loaded);
    double loading = 0;
    updateTimings([&](TranscriptionTimings& timings) {
        // An earlier prewarm counts towards the total: 5 s of prewarming and then 3 s of loading
        // are recorded as 8 s.
        timings.modelLoading = secondsSince(start) + timings.prewarmLoadTime;
        loading = timings.modelLoading;
    });
    bracken::Logging::info("Loaded models for whisper size: " + to_string(modelVariant()) + " in " + seconds(loading) +
                           "s");
}

void Quillon::loadModelsIfNeeded()
{
    if (modelState() == bracken::ModelState::loaded) {
        return;
    }
    // Held for the whole load, so concurrent runs of a batch load the models once. It is separate
    // from mutex_, which loadTokenizerIfNeeded takes during the load. If the load throws, the lock
    // is released and the next caller tries again.
    const std::lock_guard load(loadOnDemand_);
    // Another caller may have loaded them while this one waited.
    if (modelState() != bracken::ModelState::loaded) {
        loadModels(false);
    }
}

void Quillon::loadTokenizerIfNeeded()
{
    if (tokenizer()) {
        bracken::Logging::debug("Tokenizer already exists on Quillon, skipping load");
        return;
    }
    const auto decoder = textDecoder();
    const auto logitsSize = decoder->logitsSize();
    const auto embedSize = audioEncoder()->embedSize();
    // The variant is worked out from both sizes, so with either one absent there is no way to
    // choose a tokenizer.
    if (!logitsSize || !embedSize) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    decoder->isModelMultilingual = *logitsSize != englishOnlyVocabulary;
    const auto variant = ModelUtilities::detectVariant(*logitsSize, *embedSize);
    {
        // Guards just the write of the variant; the slow tokenizer load below runs without mutex_.
        const std::lock_guard lock(mutex_);
        modelVariant_ = variant;
    }
    bracken::Logging::debug("Loading tokenizer for " + to_string(variant));
    const auto start = now();

    std::vector<std::filesystem::path> searchPaths;
    // The hub client is rooted at the model folder and serves to work out a local path. The folder
    // itself is listed first, then the tokenizer repository's place beneath it; with no folder set
    // the list stays empty.
    if (const auto folder = modelFolder()) {
        const platform::HubApi hub(platform::HubApi::Options{.downloadBase = *folder});
        searchPaths = {*folder, hub.localRepoLocation(ModelUtilities::tokenizerNameForVariant(variant))};
    }
    auto loaded =
        ModelUtilities::loadTokenizer(variant, tokenizerFolder(), searchPaths, useBackgroundDownloadSession());

    const auto took = secondsSince(start);
    updateTimings([&](TranscriptionTimings& timings) { timings.tokenizerLoadTime = took; });
    setTokenizer(std::move(loaded));
    bracken::Logging::debug("Loaded tokenizer in " + seconds(took) + "s");
}

// The tokenizer is not cleared here, so a later load that still finds it skips the tokenizer step.
void Quillon::unloadModels()
{
    setModelState(bracken::ModelState::unloading);
    unloadHolder(featureExtractor());
    unloadHolder(audioEncoder());
    unloadHolder(textDecoder());
    setModelState(bracken::ModelState::unloaded);
    bracken::Logging::info("Unloaded all models");
}

// Resets the timings and nothing else: models, folder and state stay. A prewarm time recorded
// earlier is lost too, so it no longer counts in the next modelLoading.
void Quillon::clearState()
{
    updateTimings([](TranscriptionTimings& timings) { timings = TranscriptionTimings{}; });
}

// The callback goes to the shared logger, not to this object, so it also receives what other
// Quillon objects log.
void Quillon::loggingCallback(bracken::Logging::Callback callback)
{
    bracken::Logging::shared().setLoggingCallback(std::move(callback));
}

} // namespace quillon
