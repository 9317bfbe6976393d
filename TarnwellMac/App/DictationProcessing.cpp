// The dictation controller's processing task: the local and cloud transcriptions, the choice of
// path, the arbitration of the default path and the offline path.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Models/ConfidenceLevel.hpp"
#include "TarnwellInference/WhisperError.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/DictationErrors.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellMac/App/LocalStepOverrunError.hpp"
#include "TarnwellMac/App/RecordingNotKeptError.hpp"
#include "TarnwellMacDictation/DictationPasteArbiter.hpp"
#include "TarnwellMacDictation/SingleAssignmentRelay.hpp"
#include "TarnwellMacDictation/SoftDeadline.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

#include <algorithm>

namespace tarnwell {

// What the three activities that follow the local result share: whichever first gets true from
// the arbiter pastes; a late cloud result finds the local record's id in the relay.
struct DictationManager::Arbitration {
    // Granting is one-way: a caller that gets false from it must not paste, though it may still
    // add to the stored record.
    DictationPasteArbiter arbiter;
    // Fulfilled by pasteLocalForArbitration with the record's id once the local paste step is
    // over, so waiting on it also means waiting for that paste.
    SingleAssignmentRelay<std::string> relay;
    std::optional<EscMonitorHandle> escHandle;
    std::optional<platform::TaskHandle<void>> deadlineTask;
    // The registration that removes the Escape monitor; teardownEscMonitors needs it to drop that
    // entry from the sub-task list.
    std::uint64_t cleanupID = 0;
    MacLocalPipelineResult local;
    std::vector<float> samples;
    std::int64_t audioDurationMs = 0;
    Profile profile;
    // Both limits are in seconds and derive from the length of the audio; defaultPath fills them
    // in before it moves the samples here.
    double softDeadline = 0;
    double cloudTimeout = 0;

    // Does nothing while no timer has been started. The deadline's own paste never comes through
    // here, since it would be cancelling the very task that is pasting.
    void cancelDeadline()
    {
        if (deadlineTask) {
            deadlineTask->cancel();
        }
    }
};

namespace {

// The cloud task has ended with a text to paste.
bool cloudHasText(const platform::TaskHandle<MacCloudPipelineResult>& cloud)
{
    // The check has to come first, because the result may be read only from a finished task. A
    // failed cloud task throws from get() and counts as having no text.
    if (!cloud.isDone()) {
        return false;
    }
    try {
        return DictationManager::hasText(cloud.get().normalized);
    } catch (...) {
        return false;
    }
}

// Takes the engine by shared pointer, so the coroutine keeps it alive while suspended even if the
// manager lets go of its own. A missing engine surfaces as modelNotLoaded to whoever awaits the
// task, and the messages shown to the user depend on telling that error apart from others.
platform::Task<MacLocalPipelineResult> localTask(std::shared_ptr<LocalTranscriber> engine, std::vector<float> samples,
                                                 platform::Logger log)
{
    if (!engine) {
        throw WhisperError::modelNotLoaded();
    }
    auto run = engine->transcribe(std::move(samples));
    TranscriptionResult transcription = co_await std::move(run);
    log.info("[Dictation] Local result ready: %{public}ld chars",
             static_cast<long>(platform::Text::graphemeCount(transcription.rawText)));
    // Copied before the transcription is moved into the result. Text and rawText are therefore
    // equal here, which makes localRecord leave normalizedText unset.
    std::string text = transcription.rawText;
    co_return MacLocalPipelineResult{std::move(transcription), std::move(text)};
}

// Runs two cloud calls in sequence: the audio becomes a transcript, then the transcript is cleaned
// up. The cloud is held by reference and must outlive the coroutine, which is why startCloudTask
// hands the manager to retaining along with it. A failure of either call ends the task with that
// error.
platform::Task<MacCloudPipelineResult> cloudTask(DictationCloud& cloud, std::vector<float> samples,
                                                 std::int64_t audioDurationMs, bool announce, platform::Logger log)
{
    std::vector<std::uint8_t> wav =
        AudioStorage::samplesToWAV(samples, static_cast<std::uint32_t>(platform::speechSampleRate));
    auto transcription = cloud.transcribeAudio(std::move(wav));
    std::string groqText = co_await std::move(transcription);
    if (!DictationManager::hasText(groqText)) {
        // A clean-up model asked to tidy nothing answers with text of its own; silence stays silence.
        log.info("[Dictation] Cloud heard nothing — no clean-up");
        // Blank text is a result and not an error: callers see a value whose normalized text is
        // empty and can tell silence from a failed call.
        co_return MacCloudPipelineResult{std::move(groqText), std::string(), std::nullopt};
    }
    auto cleanup = cloud.normalize(groqText, audioDurationMs);
    NormalizationResult cleaned = co_await std::move(cleanup);
    // Affects the log alone; the result is the same either way.
    if (announce) {
        log.info("[Dictation] Cloud result ready: %{public}ld chars",
                 static_cast<long>(platform::Text::graphemeCount(cleaned.normalized)));
    }
    co_return MacCloudPipelineResult{std::move(groqText), std::move(cleaned.normalized), std::move(cleaned.formatted)};
}

} // namespace

// Decides across all paths whether a transcript counts as speech. A text of spaces and newlines,
// such as " \n", trims to nothing and is treated as silence.
bool DictationManager::hasText(std::string_view transcript)
{
    return !platform::Text::trimmingWhitespaceAndNewlines(transcript).empty();
}

// The local and cloud tasks are awaited by the path that starts them: their failures are its to handle.
platform::TaskHandle<MacLocalPipelineResult> DictationManager::startLocalTask(std::vector<float> samples)
{
    // The engine pointer is copied when the task is made, so replacing engine_ later does not
    // touch a transcription already under way.
    return platform::spawn(env_.mainExecutor, localTask(engine_, std::move(samples), log_), env_.clock);
}

platform::TaskHandle<MacCloudPipelineResult>
DictationManager::startCloudTask(std::vector<float> samples, std::int64_t audioDurationMs, bool announce)
{
    return platform::spawn(
        env_.mainExecutor,
        retaining(shared_from_this(), cloudTask(env_.cloud, std::move(samples), audioDurationMs, announce, log_)),
        env_.clock);
}

// Runs one dictation and turns its failure into a message on the panel. Cancellation passes
// straight through with no message; any other error ends the dictation, is shown, and is then
// thrown again so that the awaiting task sees it too. On the default path a normal return may come
// before the paste, because arbitrate leaves its activities running.
platform::Task<void> DictationManager::process(ProcessingInputs inputs)
{
    std::exception_ptr failure;
    try {
        auto paths = choosePath(std::move(inputs));
        co_await std::move(paths);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        endKeepsNothing();
        showTransientError(std::string(processingFailedPrefix) + platform::describe(failure));
        std::rethrow_exception(failure);
    }
    // Every step the path awaited is over, a paste among them (what it left running in the
    // background goes on): nothing more of this dictation reaches the target from here.
    log_.info("[Dictation] Processing ended");
}

platform::Task<void> DictationManager::choosePath(ProcessingInputs inputs)
{
    const std::vector<Profile> profiles = co_await env_.profiles();
    Profile profile = Profile::resolve(profiles, inputs.bundleID);
    log_.info("[Dictation] Active profile: %{private}s (formatMode=%{public}s, bundleID=%{public}s)", profile.name,
              std::string(profile.formatMode == Profile::FormatMode::flat ? "flat" : "structured"),
              inputs.bundleID.value_or("nil"));

    // Started before the path is chosen, since each of the four takes this handle. The samples are
    // copied because the inputs themselves are moved into the path below.
    auto local = startLocalTask(inputs.samples);
    // Each path's task is made before it is awaited: g++ 12 destroys arguments built inside a
    // co_await expression twice.
    const bool chunked = inputs.chunkAccumulator && aplusEnabled_;
    // The order of the tests is the order of precedence. A selection wins even when offline, and
    // being offline rules out the chunked path even with an accumulator present. The default path
    // is what remains: online, no selection, and either no accumulator or aplusEnabled_ off.
    platform::Task<void> path = inputs.selection   ? voiceEditPath(std::move(inputs), std::move(local))
                                : !inputs.isOnline ? offlinePath(std::move(inputs), std::move(local))
                                : chunked ? chunkedPath(std::move(inputs), std::move(profile), std::move(local))
                                          : defaultPath(std::move(inputs), std::move(profile), std::move(local));
    co_await std::move(path);
}

// Runs the local and cloud transcriptions side by side and waits for the local one first. With
// local text in hand it passes both to arbitrate and returns without waiting for a paste; without
// it, the dictation rests on the cloud and cloudAlone is awaited to its end.
platform::Task<void> DictationManager::defaultPath(ProcessingInputs inputs, Profile profile,
                                                   platform::TaskHandle<MacLocalPipelineResult> local)
{
    hudState = DictationHUDState::cloudProcessing();
    auto cloud = startCloudTask(inputs.samples, inputs.audioDurationMs, true);
    // Cancelling the dictation must reach the cloud task itself, because cancelling a wait on it
    // is a separate matter.
    registerSubTask([cloud] { cloud.cancel(); });

    std::optional<MacLocalPipelineResult> localResult;
    // C++ forbids co_await inside a catch handler, so the error is stored and acted on after the
    // block. The other paths here do the same.
    std::exception_ptr localError;
    try {
        auto bounded = boundedLocal(local, cloud, DictationTiming::audioSeconds(inputs.samples.size()));
        localResult = co_await std::move(bounded);
    } catch (...) {
        localError = std::current_exception();
    }
    // The handler above also swallows a cancellation, so it has to be looked for here; otherwise a
    // cancelled dictation would go on to the cloud as if the local step had merely failed.
    if (platform::isCancelled()) {
        co_return;
    }
    // The error is tested first because localResult is empty whenever there is one. Blank local
    // text takes the same road as a failure.
    if (localError || !hasText(localResult->text)) {
        // The profile goes by reference into a coroutine, which holds only because it is awaited
        // here while this frame still owns the profile.
        auto alone = cloudAlone(localError, std::move(inputs), profile, std::move(cloud));
        co_await std::move(alone);
        co_return;
    }

    auto arbitration = std::make_shared<Arbitration>();
    arbitration->local = std::move(*localResult);
    arbitration->audioDurationMs = inputs.audioDurationMs;
    arbitration->softDeadline = SoftDeadline::deadline(DictationTiming::audioSeconds(inputs.samples.size()));
    arbitration->cloudTimeout =
        DictationTiming::cloudTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size()));
    // Must stay below the two limits above, which read the size of the samples: after the move
    // that size can no longer be relied on.
    arbitration->samples = std::move(inputs.samples);
    arbitration->profile = std::move(profile);
    arbitrate(std::move(arbitration), std::move(cloud));
}

// Sets three activities racing for the paste: Escape, the soft deadline and the cloud's answer. It
// waits for none of them. Each has its cancellation registered as a sub-task, so that ending the
// dictation early stops the timer, the wait and the key monitor.
void DictationManager::arbitrate(std::shared_ptr<Arbitration> arbitration,
                                 platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    hudState = DictationHUDState::improving(
        DictationPanelText::preview(arbitration->local.text, DictationPanelText::improvingPreviewLength));

    std::weak_ptr<DictationManager> weak = weak_from_this();
    // The handler holds the manager weakly, so an installed monitor does not keep it alive, but
    // holds the arbitration strongly, so a press always finds the local text to paste.
    arbitration->escHandle = installEscMonitors([weak, arbitration] {
        if (auto self = weak.lock()) {
            platform::spawnNamed("dictation.escape", self->env_.mainExecutor,
                                 retaining(self, self->escapeActivity(arbitration)), self->env_.clock);
        }
    });
    // Cleanups get a weak reference: the sub-task list must not keep the samples and the local
    // result in memory after the activities are done with them.
    std::weak_ptr<Arbitration> weakArbitration = arbitration;
    arbitration->cleanupID = registerSubTask([weakArbitration] {
        if (auto held = weakArbitration.lock(); held && held->escHandle) {
            held->escHandle->remove();
        }
    });

    auto self = shared_from_this();
    arbitration->deadlineTask =
        platform::spawnNamed("dictation.softDeadline", env_.mainExecutor, retaining(self, deadlineActivity(arbitration)),
                             env_.clock);
    registerSubTask([weakArbitration] {
        if (auto held = weakArbitration.lock()) {
            held->cancelDeadline();
        }
    });
    // Cancelling this task stops the wait; the cloud task's own cancellation was registered by
    // defaultPath.
    auto wait = platform::spawnNamed("dictation.cloudWait", env_.mainExecutor,
                                     retaining(self, cloudWaitActivity(arbitration, std::move(cloud))), env_.clock);
    registerSubTask([wait] { wait.cancel(); });
}

// Pastes the local text if nobody has been granted the paste by the time the soft deadline passes.
// The cloud task is left running, so its text can still be added to the stored record.
platform::Task<void> DictationManager::deadlineActivity(std::shared_ptr<Arbitration> arbitration)
{
    try {
        const auto deadline = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(arbitration->softDeadline));
        co_await platform::sleepFor(deadline);
    } catch (const platform::CancellationError&) {
    }
    // Cancellation is tested before the arbiter is asked. The other way round, a cancelled timer
    // could claim the paste and then leave without pasting, and the cloud would be refused.
    if (platform::isCancelled() || !arbitration->arbiter.recordDeadlineFired()) {
        co_return;
    }
    log_.notice("[Dictation] soft-deadline fired: audio=%{public}.*fs deadline=%{public}.*fs — local pasted, cloud "
                "continues",
                1, DictationTiming::audioSeconds(arbitration->samples.size()), 1, arbitration->softDeadline);
    auto paste = pasteLocalForArbitration(std::move(arbitration));
    co_await std::move(paste);
}

// Lets the user take the local text without waiting any longer. A press that comes after the
// deadline or the cloud has been granted the paste gets false and changes nothing.
platform::Task<void> DictationManager::escapeActivity(std::shared_ptr<Arbitration> arbitration)
{
    if (!arbitration->arbiter.recordEscPressed()) {
        co_return;
    }
    log_.notice("[Dictation] Esc pressed — pasting local now, cloud continues in background");
    // Has to precede the paste call, which takes the shared pointer away from this frame.
    arbitration->cancelDeadline();
    auto paste = pasteLocalForArbitration(std::move(arbitration));
    co_await std::move(paste);
}

// Waits for the cloud within its limit and settles what its answer is for. Text that comes first
// is pasted; text that comes after a local paste is added to that paste's record. An empty answer
// or a failure releases the local text if nothing has been pasted yet.
platform::Task<void> DictationManager::cloudWaitActivity(std::shared_ptr<Arbitration> arbitration,
                                                         platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    std::optional<MacCloudPipelineResult> result;
    std::exception_ptr error;
    try {
        // The limit runs from here and not from the start of the cloud task, which has been
        // working throughout the local step. With a local step of 3 s and a limit of 20 s, the
        // cloud gets about 23 s in all.
        auto timed = withGroqTimeout(arbitration->cloudTimeout, cloud.value());
        result = co_await std::move(timed);
    } catch (...) {
        error = std::current_exception();
    }
    // As in defaultPath, a caught cancellation looks like a cloud failure. Without this check it
    // would claim the paste and insert the local text into a dictation the user has ended.
    if (platform::isCancelled()) {
        co_return;
    }

    if (result && hasText(result->normalized)) {
        // When granted, the local result is dropped and the cloud's record is the one stored. The
        // timer and the key monitor are stopped before the paste starts.
        if (arbitration->arbiter.recordCloudArrived()) {
            arbitration->cancelDeadline();
            teardownEscMonitors(*arbitration);
            auto paste = finishCloudPaste(std::move(*result), arbitration->profile, arbitration->samples,
                                          arbitration->audioDurationMs);
            co_await std::move(paste);
        } else {
            // The cloud may answer while the local paste is still in progress. The wait suspends
            // until the id is known, so the late text never goes looking for a record that is not
            // there yet.
            const std::string id = co_await arbitration->relay.value();
            persistLateCloud(*result, id);
        }
        co_return;
    }

    // Asked for both an empty answer and an error, since either leaves the local text as the only
    // one to paste.
    const bool decided = arbitration->arbiter.recordCloudFailed();
    if (result) {
        // An empty clean-up after the local paste stores nothing.
        if (decided) {
            log_.notice("[Dictation] cloud returned empty result — pasting local now");
            arbitration->cancelDeadline();
            auto paste = pasteLocalForArbitration(std::move(arbitration));
            co_await std::move(paste);
        }
        // With the local text already pasted, an empty answer leaves its record as it was, with
        // the cloud status still pending.
        co_return;
    }
    if (decided) {
        log_.notice("[Dictation] cloud failed (%{public}s) — pasting local now", platform::describe(error));
        arbitration->cancelDeadline();
        auto paste = pasteLocalForArbitration(std::move(arbitration));
        co_await std::move(paste);
        co_return;
    }
    // The local text went out earlier, so the failure is only noted on its record. A timeout gets
    // a fixed wording; other errors are described as they are.
    const std::string id = co_await arbitration->relay.value();
    recordCloudFailure(id, DictationErrors::isGroqTimeout(error) ? "timeout after local fallback"
                                                                 : platform::describe(error));
}

// Call only after the arbiter has granted the paste, since nothing here asks it again. The order
// is fixed: stop listening for Escape, store and paste, then publish the id for a cloud result
// that may be waiting.
platform::Task<void> DictationManager::pasteLocalForArbitration(std::shared_ptr<Arbitration> arbitration)
{
    teardownEscMonitors(*arbitration);
    // The local result and the samples are copied, not moved, because other activities may still
    // hold this arbitration.
    auto paste = finishLocalFirstPaste(arbitration->local, arbitration->samples, arbitration->audioDurationMs,
                                       std::string("local"));
    const std::string id = co_await std::move(paste);
    arbitration->relay.fulfill(id);
}

// Waits for the local step in two stages: up to the soft deadline, then for what is left of the
// hard bound. With a soft deadline of 4 s and a bound of 30 s, the second wait lasts 26 s. Between
// the two it looks once at the cloud and gives up on the local step if cloud text is already
// there.
platform::Task<MacLocalPipelineResult>
DictationManager::boundedLocal(platform::TaskHandle<MacLocalPipelineResult> local,
                               platform::TaskHandle<MacCloudPipelineResult> cloud, double audioSeconds)
{
    // A hung engine is cancelled and left to end on its own; the dictation goes on without it.
    const double soft = SoftDeadline::deadline(audioSeconds);
    const double bound = DictationTiming::localTimeoutSeconds(audioSeconds);
    try {
        auto first = withGroqTimeout(soft, local.value());
        // Only the timeout is caught. Any other error, a missing model for instance, leaves at
        // once, and defaultPath turns to the cloud without sitting out the bound.
        co_return co_await std::move(first);
    } catch (const GroqTimeoutError&) {
    }
    // A timeout ended the wait and not the transcription, which is still running. Throwing here
    // makes defaultPath treat the local step as failed, and cloudAlone then finds the finished
    // cloud text and pastes it.
    if (cloudHasText(cloud)) {
        log_.notice("[Dictation] local step still running at the soft deadline — the cloud text is ready");
        local.cancel();
        throw GroqTimeoutError();
    }
    auto rest = localWithinBound(std::move(local), bound - soft, bound);
    co_return co_await std::move(rest);
}

// The seconds are how long to wait now; the bound is the total allowance and serves only the log
// and the error. They differ when boundedLocal has already used part of the time and are equal on
// the offline path.
platform::Task<MacLocalPipelineResult>
DictationManager::localWithinBound(platform::TaskHandle<MacLocalPipelineResult> local, double seconds, double bound)
{
    try {
        auto timed = withGroqTimeout(seconds, local.value());
        co_return co_await std::move(timed);
    } catch (const GroqTimeoutError&) {
    }
    // A hung engine must not hold the panel, the next press or the recording.
    platform::Console::print("[Dictation] local step overran its bound of %.0fs", bound);
    local.cancel();
    throw LocalStepOverrunError(bound);
}

// Finishes a dictation that has no local text. Cloud text is pasted, an empty answer means nothing
// was heard, and a failure keeps the recording under a record awaiting a later cloud attempt.
platform::Task<void> DictationManager::cloudAlone(std::exception_ptr localError, ProcessingInputs inputs,
                                                  const Profile& profile,
                                                  platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    std::optional<MacCloudPipelineResult> result;
    std::exception_ptr cloudError;
    try {
        const double timeout =
            DictationTiming::cloudTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size()));
        auto timed = withGroqTimeout(timeout, cloud.value());
        result = co_await std::move(timed);
    } catch (...) {
        cloudError = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (result && hasText(result->normalized)) {
        auto paste = finishCloudPaste(std::move(*result), profile, inputs.samples, inputs.audioDurationMs);
        co_await std::move(paste);
        co_return;
    }
    // The cloud answered and found no speech, so nothing is kept, even if the local step had
    // failed with an error.
    if (result) {
        auto silence = nothingHeard();
        co_await std::move(silence);
        co_return;
    }
    // For the log. A local step that ended normally with blank text has no error and reads "local:
    // no text".
    const std::string reason = "local: " + (localError ? platform::describe(localError) : std::string("no text")) +
                               "; cloud: " + (cloudError ? platform::describe(cloudError) : std::string("no text"));
    auto kept = keepUntranscribed(std::move(inputs.samples), inputs.audioDurationMs, reason,
                                  untranscribedMessage(localError, cloudError));
    const std::optional<std::string> id = co_await std::move(kept);
    // A cloud past its allowance is still at work: its text belongs to the kept record.
    if (id && cloudError && DictationErrors::isGroqTimeout(cloudError)) {
        auto adopt = adoptLateCloud(std::move(cloud), *id);
        co_await std::move(adopt);
    }
}

// Picks the most useful explanation in order: an unreadable keyring first, then a cloud that was
// late, then one that failed. The last two have a variant for when no local model is loaded. Blank
// local text carries no error and so counts as a model being present.
std::string DictationManager::untranscribedMessage(std::exception_ptr localError, std::exception_ptr cloudError) const
{
    // A locked keyring keeps every call from the service: that, not the cloud, is what to fix.
    if (!env_.accountIdentityReadable()) {
        return std::string(keyringLockedMessage);
    }
    const bool noModel = localError && DictationErrors::isModelNotLoaded(localError);
    if (cloudError && DictationErrors::isGroqTimeout(cloudError)) {
        return std::string(noModel ? cloudLateNoLocalModelMessage : cloudLateMessage);
    }
    return std::string(noModel ? noLocalModelCloudFailedMessage : transcriptionFailedMessage);
}

// Waits with no limit of its own, and cloudAlone awaits it, so processing lasts until the cloud
// task ends or the dictation is cancelled. Blank late text leaves the record pending, just as a
// failure does.
platform::Task<void> DictationManager::adoptLateCloud(platform::TaskHandle<MacCloudPipelineResult> cloud,
                                                      std::string recordId)
{
    std::optional<MacCloudPipelineResult> result;
    try {
        auto late = cloud.value();
        result = co_await std::move(late);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // The record stays pending: the retry pass asks again.
        co_return;
    }
    if (!platform::isCancelled() && hasText(result->normalized)) {
        persistLateCloud(*result, recordId);
    }
}

platform::Task<void> DictationManager::nothingHeard()
{
    endKeepsNothing();
    platform::Console::write("[Dictation] Nothing heard — nothing pasted or stored");
    auto shown = showProcessingError(std::string(nothingHeardMessage));
    co_await std::move(shown);
}

// Stores the audio with an empty record and tells the user whether that worked. Returns the
// record's id, or nothing if the recording could not be kept. Errors other than
// RecordingNotKeptError pass through to process, which shows them.
platform::Task<std::optional<std::string>> DictationManager::keepUntranscribed(std::vector<float> samples,
                                                                               std::int64_t audioDurationMs,
                                                                               std::string reason,
                                                                               std::string message)
{
    std::optional<std::string> keptID;
    TranscriptionRecord record = DictationRecordBuilder::untranscribedRecord(audioDurationMs, env_.clock.wallNow());
    std::string outcome;
    try {
        auto keep = keepRecordAndAudio(std::move(record), std::move(samples));
        // The record that comes back replaces the one built above, so the id logged and returned
        // is that of the stored record.
        record = co_await std::move(keep);
        postRecordsDidChange();
        platform::Console::write("[Dictation] Not transcribed (" + reason + ") — recording kept as " + record.id +
                                 " for the cloud retry");
        outcome = recordingKeptMessage;
        keptID = record.id;
    } catch (const RecordingNotKeptError& error) {
        platform::Console::write("[Dictation] Not transcribed (" + reason + ") — the recording could not be kept: " +
                                 error.what());
        outcome = std::string(recordingNotKeptPrefix) + error.what() + ".";
    }
    // Shown in both cases, after the attempt to store: the cause comes first, then what became of
    // the recording.
    auto shown = showProcessingError(message + " " + outcome);
    co_await std::move(shown);
    co_return keptID;
}

// With no cloud to fall back on, the local step gets its full bound in one wait and there is no
// soft deadline. A failure keeps the recording, blank text counts as silence, and anything else is
// pasted.
platform::Task<void> DictationManager::offlinePath(ProcessingInputs inputs,
                                                   platform::TaskHandle<MacLocalPipelineResult> local)
{
    std::optional<MacLocalPipelineResult> result;
    std::exception_ptr error;
    try {
        const double bound = DictationTiming::localTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size()));
        auto bounded = localWithinBound(std::move(local), bound, bound);
        result = co_await std::move(bounded);
    } catch (...) {
        error = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (error) {
        // A missing model has its own message; other failures are shown in their own words. The
        // log line gets the described error in both cases.
        const std::string message =
            DictationErrors::isModelNotLoaded(error) ? std::string(unavailableMessage) : platform::describe(error);
        auto kept = keepUntranscribed(std::move(inputs.samples), inputs.audioDurationMs,
                                      "offline; local: " + platform::describe(error), message);
        co_await std::move(kept);
        co_return;
    }
    if (!hasText(result->text)) {
        auto silence = nothingHeard();
        co_await std::move(silence);
        co_return;
    }
    auto paste =
        finishLocalFirstPaste(std::move(*result), std::move(inputs.samples), inputs.audioDurationMs, std::nullopt);
    co_await std::move(paste);
}

// Stores the record before pasting, so the text is not lost if the paste does not succeed. The id
// is returned whether or not the paste went through, because a late cloud result needs it either
// way. Without a path label the log says "offline".
platform::Task<std::string> DictationManager::finishLocalFirstPaste(MacLocalPipelineResult local,
                                                                    std::vector<float> samples,
                                                                    std::int64_t audioDurationMs,
                                                                    std::optional<std::string> pathLabel)
{
    TranscriptionRecord record = DictationRecordBuilder::localRecord(local, audioDurationMs, env_.clock.wallNow());
    auto persist = persistRecordAndAudio(std::move(record), std::move(samples));
    record = co_await std::move(persist);
    postRecordsDidChange();
    auto paste =
        pasteAndShow(local.text, record.id, record.confidenceLevel == to_string(ConfidenceLevel::swipe), pathLabel);
    if (co_await std::move(paste)) {
        log_.info("[Dictation] Local result pasted (%{public}s) for %{public}s", pathLabel.value_or("offline"),
                  record.id);
    }
    co_return record.id;
}

// Stores and announces the cloud's record, then pastes. Parameters are taken by value, so the
// coroutine does not depend on the arbitration or inputs they came from.
platform::Task<void> DictationManager::finishCloudPaste(MacCloudPipelineResult cloud, Profile profile,
                                                        std::vector<float> samples, std::int64_t audioDurationMs)
{
    TranscriptionRecord record = DictationRecordBuilder::cloudRecord(cloud, audioDurationMs, env_.clock.wallNow());
    auto persist = persistRecordAndAudio(std::move(record), std::move(samples));
    record = co_await std::move(persist);
    postRecordsDidChange();
    postCloudDidAnswer();
    // A flat profile pastes the normalized text. A structured one pastes the formatted text, or
    // the normalized text when the clean-up gave no formatted version. The record holds the
    // normalized text in both cases.
    const std::string text =
        profile.formatMode == Profile::FormatMode::flat ? cloud.normalized : cloud.formatted.value_or(cloud.normalized);
    auto paste = pasteAndShow(text, record.id, false, std::string("cloud"));
    if (co_await std::move(paste)) {
        log_.info("[Dictation] Cloud result pasted for %{public}s (profile=%{private}s)", record.id, profile.name);
    }
    // After the paste, and not awaited.
    std::weak_ptr<DictationManager> weak = weak_from_this();
    // The cloud result is moved only now, after the text to paste was taken from it. The weak
    // pointer means that a manager already gone by then simply skips storing the formatted text.
    env_.mainExecutor.post([weak, cloud = std::move(cloud), id = record.id] {
        if (auto self = weak.lock()) {
            self->storeFormattedText(cloud, id);
        }
    });
}

EscMonitorHandle DictationManager::installEscMonitors(std::function<void()> handler)
{
    // One monitor sees Escape in every application, this one included.
    std::weak_ptr<DictationManager> weak = weak_from_this();
    platform::EventMonitorToken token = env_.keyMonitor.addGlobalMonitorForKeyDown(
        [weak, handler = std::move(handler)](const platform::KeyEvent& event) {
            if (event.key != escapeKey) {
                return;
            }
            if (auto self = weak.lock()) {
                // The handler is posted to the main executor instead of being run inside the
                // monitor's callback, so the arbitration is worked on where its other activities
                // run.
                self->env_.mainExecutor.post(handler);
            }
        });
    std::vector<platform::EventMonitorToken> tokens;
    // A default token means no monitor was installed. The handle is then empty and Escape does
    // nothing, while the deadline and the cloud still settle the paste.
    if (token != platform::EventMonitorToken()) {
        tokens.push_back(std::move(token));
    }
    return EscMonitorHandle(std::move(tokens));
}

// Removes the monitor and then its registered cleanup, which has no more work to do. Copes with an
// arbitration whose handle was never set.
void DictationManager::teardownEscMonitors(Arbitration& arbitration)
{
    if (arbitration.escHandle) {
        arbitration.escHandle->remove();
    }
    removeSubTasks(arbitration.cleanupID);
}

} // namespace tarnwell
