#include "TarnwellMac/App/SpeechModelStartup.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"
#include "TarnwellMac/App/ProgressThrottle.hpp"

#include <exception>

namespace tarnwell::SpeechModelStartup {
namespace {

// A value equal to the one in force notifies nobody. The panel opens when a new stage begins, not
// on each figure, so a panel the user closed stays closed while the figures go on.
void publishOnMain(platform::Executor& mainExecutor, std::weak_ptr<DictationManager> dictation, LocalModelStatus local,
                   ModelStatusState panel)
{
    mainExecutor.post([dictation = std::move(dictation), local = std::move(local), panel = std::move(panel)] {
        auto manager = dictation.lock();
        if (!manager) {
            return;
        }
        if (manager->localModelStatus.get() != local) {
            manager->localModelStatus = local;
        }
        if (manager->modelStatusState.get() == panel) {
            return;
        }
        const bool newStage = manager->modelStatusState.get().kind != panel.kind;
        manager->modelStatusState = panel;
        if (newStage) {
            manager->showModelStatusOverlay();
        }
    });
}

// A failed status on the settings screen and its message, with Retry, on the panel.
void publishFailure(DictationManager& dictation, const LocalModelStatus& failed)
{
    dictation.localModelStatus = failed;
    dictation.modelStatusState = ModelStatusState::offlineUnavailable(failed.message);
    dictation.showModelStatusOverlay();
}

// The digests, read beside the load, hold back the first transcription until they are known; a
// damaged model is unloaded by the check and reported as a failed load is, with Retry.
platform::Task<void> verifyAttachedModel(DictationManager& dictation, std::shared_ptr<LocalTranscriber> engine)
{
    auto reading = engine->verifyModelFiles();
    const bool whole = co_await std::move(reading);
    if (whole) {
        co_return;
    }
    macAppLog().error("[App] The speech model on disk is damaged — unloaded, waiting for Retry");
    publishFailure(dictation, LocalModelStatus::damaged(std::string(damagedModelMessage)));
}

// The download's error when `failure` is one of a full disk; none otherwise.
std::optional<platform::HubError> fullDisk(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::HubError& error) {
        if (error.errorCase() == platform::HubError::Case::notEnoughSpace) {
            return error;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Clears the running flag when the load ends, however it ends.
struct LoadRunningReset {
    std::shared_ptr<bool> running;
    ~LoadRunningReset() { *running = false; }
};

platform::Task<void> guardedLoad(Context context, std::shared_ptr<DictationManager> dictation)
{
    const LoadRunningReset reset{context.loadRunning};
    co_await loadDictationEngine(context, std::move(dictation));
}

void startLoad(Context context, const std::shared_ptr<DictationManager>& dictation)
{
    if (*context.loadRunning) {
        macAppLog().info("[App] Speech model load already running — press ignored");
        return;
    }
    *context.loadRunning = true;
    platform::spawnNamed("speechModel.load", context.mainExecutor, guardedLoad(context, dictation), context.clock);
}

} // namespace

std::string diskFullMessage(const platform::HubError& full)
{
    const auto megabytes = full.megabytesToFree();
    const std::string freeUp =
        megabytes ? "The download still needs " + std::to_string(*megabytes) + " MB: free up that much space"
                  : "How much more space the download needs is not known: free up disk space";
    return "Couldn't download the speech model: the disk is full. " + freeUp +
           ", then click Retry. Offline dictation and the local fallback won't be available until this succeeds. "
           "Online dictation still works.";
}

const std::string& dictationLoadFailureCachedMessage()
{
    static const std::string message =
        "The speech model is on disk but failed to load. Offline dictation and the local fallback are unavailable "
        "until this is fixed. Online dictation still works. Click Retry; if this keeps happening, restart "
        "Kestrane.";
    return message;
}

platform::Task<void> loadDictationEngine(Context context, std::shared_ptr<DictationManager> dictation)
{
    const std::weak_ptr<DictationManager> weak = dictation;
    platform::Executor& main = context.mainExecutor;
    // Each network chunk reports a figure: the screens get about ten a second.
    auto throttle = std::make_shared<ProgressThrottle>(context.clock);
    auto onProgress = [&main, weak, throttle](std::optional<double> fraction) {
        if (throttle->admit(fraction)) {
            publishOnMain(main, weak, LocalModelStatus::downloading(fraction), ModelStatusState::downloading(fraction));
        }
    };
    auto onPreparing = [&main, weak] {
        publishOnMain(main, weak, LocalModelStatus::preparing(), ModelStatusState::preparing());
    };
    std::shared_ptr<LocalTranscriber> engine;
    std::exception_ptr failure;
    try {
        auto loading = context.loader.load(std::move(onProgress), std::move(onPreparing));
        engine = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (engine) {
        dictation->attachEngine(engine);
        platform::Console::write("[App] Dictation engine ready");
        co_await verifyAttachedModel(*dictation, std::move(engine));
        co_return;
    }
    if (const auto full = fullDisk(failure)) {
        publishFailure(*dictation, LocalModelStatus::downloadFailed(diskFullMessage(*full)));
    } else if (context.loader.isModelDamaged()) {
        publishFailure(*dictation, LocalModelStatus::damaged(std::string(damagedModelMessage)));
    } else if (context.loader.isModelCached()) {
        publishFailure(*dictation, LocalModelStatus::loadFailed(dictationLoadFailureCachedMessage()));
    } else {
        publishFailure(*dictation, LocalModelStatus::downloadFailed(std::string(downloadFailureMessage)));
    }
    platform::Console::write("[App] Dictation engine error: " + platform::describe(failure));
}

void installCallbacks(Context context, const std::shared_ptr<DictationManager>& dictation)
{
    const std::weak_ptr<DictationManager> weak = dictation;
    dictation->retryModelLoad = [context, weak] {
        if (auto manager = weak.lock()) {
            startLoad(context, manager);
        }
    };
    dictation->onDownloadModelRequested = [context, weak] {
        if (auto manager = weak.lock(); manager && !*context.loadRunning) {
            context.defaults.set(consentKey, consentGranted);
            startLoad(context, manager);
        }
    };
    dictation->onDownloadModelDeclined = [context] { context.defaults.set(consentKey, consentDeclined); };
}

Decision decideAtStartup(Context context, const std::shared_ptr<DictationManager>& dictation)
{
    context.loader.removeConversionLeftovers();
    const auto consent = context.defaults.string(consentKey);
    if (context.loader.isModelCached() || consent == consentGranted) {
        startLoad(context, dictation);
        return Decision::load;
    }
    if (context.loader.isModelDamaged()) {
        macAppLog().info("[App] The speech model on disk is damaged — waiting for Retry");
        publishFailure(*dictation, LocalModelStatus::damaged(std::string(damagedModelMessage)));
        return Decision::reportDamaged;
    }
    if (consent == consentDeclined) {
        macAppLog().info("[App] Speech model download previously declined — skipping (Settings can start it later)");
        return Decision::declinedSkip;
    }
    dictation->modelStatusState = ModelStatusState::downloadConsent();
    dictation->showModelStatusOverlay();
    return Decision::offerDownload;
}

} // namespace tarnwell::SpeechModelStartup
