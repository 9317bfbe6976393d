/*
 * Decides at start-up whether to load the speech model, offer its download or report it damaged,
 * and runs the load while keeping the settings status and the panel up to date. Start-up, Retry
 * and an accepted download all go through startLoad, where a flag shared by the copies of the
 * context admits one load at a time. Progress reaches the manager through posts to the main
 * executor. A loaded engine is attached first and checked afterwards; a failure becomes a message
 * chosen from its kind and from what is on disk.
 */
#include "TarnwellMac/App/SpeechModelStartup.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Hub/HubFailureKind.hpp"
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
    // The progress callbacks may run on any thread, so the manager is locked, read and written
    // only inside the posted task. If it is gone by then, the update is dropped.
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
        // Compared before the assignment below, which would otherwise make the two kinds equal.
        // Going from downloading 0.2 to downloading 0.3 updates the figure without reopening the
        // panel; going from downloading to preparing opens it.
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
    // Unlike publishOnMain, this writes at once and opens the panel even when the same failure was
    // already showing, so a Retry that fails again is seen. Callers must already be on the main
    // executor.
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

// Whether `failure` is one that Retry alone does not get past (a full disk, a disk out of file
// entries, a checkpoint the hub serves malformed), so that its message comes before what the files
// on disk look like after it.
bool needsMoreThanRetry(const std::exception_ptr& failure)
{
    // An exception_ptr can only be examined by rethrowing it. A full disk gives true, a silent hub
    // false, and so does anything that is not a std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const auto kind = platform::hubFailureKind(error);
        return kind == platform::HubFailureKind::diskFull || kind == platform::HubFailureKind::noRoomForFiles ||
               kind == platform::HubFailureKind::malformed;
    } catch (...) {
        return false;
    }
}

// downloadFailedMessage of `failure`; downloadFailureMessage for one that is no std::exception.
std::string failedDownloadMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return downloadFailedMessage(error);
    } catch (...) {
        return std::string(downloadFailureMessage);
    }
}

// A failed download's message: why, where it is known, and what the user can do.
std::string couldNotDownload(std::string_view why, std::string_view whatToDo)
{
    return "Couldn't download the speech model: " + std::string(why) +
           ". Offline dictation and the local fallback won't be available until this succeeds. Online dictation "
           "still works. " +
           std::string(whatToDo);
}

// Clears the running flag when the load ends, however it ends.
struct LoadRunningReset {
    std::shared_ptr<bool> running;
    ~LoadRunningReset() { *running = false; }
};

platform::Task<void> guardedLoad(Context context, std::shared_ptr<DictationManager> dictation)
{
    // Lives in the coroutine's frame until the awaited load returns or throws. That load includes
    // the check of the model files, so a press during the check is still ignored.
    const LoadRunningReset reset{context.loadRunning};
    co_await loadDictationEngine(context, std::move(dictation));
}

void startLoad(Context context, const std::shared_ptr<DictationManager>& dictation)
{
    // Tested and set before the task is spawned, so a second press finds the flag up even if the
    // first load has not begun to run.
    if (*context.loadRunning) {
        macAppLog().info("[App] Speech model load already running — press ignored");
        return;
    }
    *context.loadRunning = true;
    platform::spawnNamed("speechModel.load", context.mainExecutor, guardedLoad(context, dictation), context.clock);
}

} // namespace

std::string downloadFailedMessage(const std::exception& failure)
{
    switch (platform::hubFailureKind(failure)) {
    case platform::HubFailureKind::diskFull: {
        // The reference cast throws std::bad_cast for another type, so the diskFull kind must come
        // with a HubError. A known figure of 300 gives "Free up 300 MB, then click Retry.";
        // without one the text says the amount is not known.
        const auto megabytes = dynamic_cast<const platform::HubError&>(failure).megabytesToFree();
        return couldNotDownload("the disk is full",
                                megabytes ? "Free up " + std::to_string(*megabytes) + " MB, then click Retry."
                                          : "Free up disk space, then click Retry (how much the download needs "
                                            "is not known).");
    }
    case platform::HubFailureKind::noRoomForFiles:
        return couldNotDownload("the disk has no room for more files, though it has space free",
                                "Delete files you don't need, then click Retry.");
    case platform::HubFailureKind::malformed:
        return couldNotDownload("the model hub served a malformed checkpoint", "Click Retry later.");
    case platform::HubFailureKind::certificateRefused:
        return couldNotDownload("the model hub's certificate is not trusted",
                                "Check the computer's date and time and the network connection, then click Retry.");
    case platform::HubFailureKind::hubSilent:
        return couldNotDownload("the model hub does not answer", "Check the network connection, then click Retry.");
    case platform::HubFailureKind::notOnHub:
        return couldNotDownload("the model is not on the model hub", "Click Retry later.");
    case platform::HubFailureKind::other:
        break;
    }
    return std::string(downloadFailureMessage);
}

const std::string& dictationLoadFailureCachedMessage()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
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
    // The throttle is held by shared pointer because a std::function needs a copyable callable and
    // the throttle contains a mutex; copies of the callback thus share one time of last
    // publication. Figures at 0, 40, 100 and 130 ms are published at 0 and 100 ms, and the one at
    // 130 ms only if it is 1 or more.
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
        // Kept beyond the handler, since both the choice of message and the log line below need
        // it.
        failure = std::current_exception();
    }
    if (engine) {
        // The manager and the check share this one engine, so when the check unloads a damaged
        // model, the attached engine is the one affected.
        dictation->attachEngine(engine);
        platform::Console::write("[App] Dictation engine ready");
        co_await verifyAttachedModel(*dictation, std::move(engine));
        co_return;
    }
    // The order decides the message. A full disk can leave partial files behind, yet the user must
    // read about the disk, not about damage. Next come damaged files, then whole files, which mean
    // that loading itself failed. With neither on disk, the download is to blame: a silent hub
    // gives "the model hub does not answer".
    if (needsMoreThanRetry(failure)) {
        publishFailure(*dictation, LocalModelStatus::downloadFailed(failedDownloadMessage(failure)));
    } else if (context.loader.isModelDamaged()) {
        publishFailure(*dictation, LocalModelStatus::damaged(std::string(damagedModelMessage)));
    } else if (context.loader.isModelCached()) {
        publishFailure(*dictation, LocalModelStatus::loadFailed(dictationLoadFailureCachedMessage()));
    } else {
        publishFailure(*dictation, LocalModelStatus::downloadFailed(failedDownloadMessage(failure)));
    }
    platform::Console::write("[App] Dictation engine error: " + platform::describe(failure));
}

void installCallbacks(Context context, const std::shared_ptr<DictationManager>& dictation)
{
    // The manager stores these callbacks itself, so a strong pointer in them would form a cycle
    // and keep it alive for good.
    const std::weak_ptr<DictationManager> weak = dictation;
    dictation->retryModelLoad = [context, weak] {
        if (auto manager = weak.lock()) {
            startLoad(context, manager);
        }
    };
    dictation->onDownloadModelRequested = [context, weak] {
        if (auto manager = weak.lock(); manager && !*context.loadRunning) {
            // Stored before the load starts, so if the application quits during the download, the
            // next start finds the consent and loads without asking again.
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
    // A whole model on disk is loaded whatever the stored answer, even a refusal, as nothing has
    // to be downloaded. With consent granted, a missing or damaged model is fetched again without
    // a question.
    if (context.loader.isModelCached() || consent == consentGranted) {
        startLoad(context, dictation);
        return Decision::load;
    }
    // Reached only without granted consent, so the damaged model is not downloaded again unasked.
    // Tested before the refusal below: a user who declined but has damaged files still gets the
    // message with Retry.
    if (context.loader.isModelDamaged()) {
        macAppLog().info("[App] The speech model on disk is damaged — waiting for Retry");
        publishFailure(*dictation, LocalModelStatus::damaged(std::string(damagedModelMessage)));
        return Decision::reportDamaged;
    }
    if (consent == consentDeclined) {
        macAppLog().info("[App] Speech model download previously declined — skipping (Settings can start it later)");
        return Decision::declinedSkip;
    }
    // No usable answer is stored and no model files call for a report, so the panel asks. Nothing
    // is loaded here; the answer takes effect through the callbacks set by installCallbacks.
    dictation->modelStatusState = ModelStatusState::downloadConsent();
    dictation->showModelStatusOverlay();
    return Decision::offerDownload;
}

} // namespace tarnwell::SpeechModelStartup
