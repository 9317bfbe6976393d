// The dictation controller: hotkey, start and stop, the time limit and what the panels show.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"

#include <any>
#include <cmath>
#include <cstdio>

namespace tarnwell {

namespace {

// Sleeps on the task's clock; a cancelled sleep simply ends early.
platform::Task<void> sleepIgnoringCancellation(platform::Clock::Duration delay)
{
    // Swallowing the cancellation means the caller resumes as if the time had passed, so whoever
    // awaits this must check its own state or isCancelled afterwards. Other exceptions still pass
    // through.
    try {
        co_await platform::sleepFor(delay);
    } catch (const platform::CancellationError&) {
    }
}

bool onlineFromNotification(const platform::Notification& notification)
{
    // A missing or non-bool object counts as online.
    const bool* value = std::any_cast<bool>(&notification.object);
    // The pointer form of any_cast gives null on a type mismatch where the reference form would
    // throw.
    return value == nullptr || *value;
}

} // namespace

// Shared ownership is required: the methods call weak_from_this and shared_from_this, which work
// only on an object held by a shared_ptr. The constructor is public for make_shared, and the
// private Token steers other code here.
std::shared_ptr<DictationManager> DictationManager::make(Environment environment)
{
    return std::make_shared<DictationManager>(Token{}, std::move(environment));
}

// env_ is declared before editCapture_, so it is already initialised when the engine's arguments
// read it. Keep that member order. weak_from_this yields nothing usable inside a constructor, so
// the hook below captures the engine and not the controller.
DictationManager::DictationManager(Token, Environment environment)
    : env_(std::move(environment)),
      editCapture_(EditCaptureEngine::make({.mainExecutor = env_.mainExecutor,
                                            .clock = env_.clock,
                                            .accessibility = env_.accessibility,
                                            .workspace = env_.workspace,
                                            .keyMonitor = env_.keyMonitor,
                                            .defaults = env_.defaults}))
{
    // Every paste ends the previous watch and may start one on the field it lands in.
    env_.paste.setTextPlacedHook(
        [engine = std::weak_ptr(editCapture_)](const std::string& text, const std::optional<std::string>& recordId) {
            // The paste service keeps this hook, so it holds the engine weakly and does nothing
            // once the engine is gone.
            if (const auto capture = engine.lock()) {
                capture->beginSession(text, recordId);
            }
        });
}

void DictationManager::setupShortcut()
{
    if (shortcutRegistered_) {
        return;
    }
    shortcutRegistered_ = true;
    // Read directly so that isOnline is right before the first notification arrives; the observer
    // below then keeps it current.
    isOnline = env_.networkIsOnline();
    // The handlers hold the controller weakly, so neither the notification centre nor the hotkey
    // registry extends its life.
    std::weak_ptr<DictationManager> weak = weak_from_this();
    onlineObservation_ = env_.notifications.addObserver(std::string(NetworkMonitor::statusChanged), env_.mainExecutor,
                                                        [weak](const platform::Notification& notification) {
                                                            if (auto self = weak.lock()) {
                                                                self->isOnline = onlineFromNotification(notification);
                                                            }
                                                        });
    env_.hotkeys.onKeyDown(dictationHotkey, [weak] {
        if (auto self = weak.lock()) {
            self->hotkeyDown();
        }
    });
    env_.hotkeys.onKeyUp(dictationHotkey, [weak] {
        if (auto self = weak.lock()) {
            self->hotkeyUp();
        }
    });
    platform::Console::write("[Dictation] Shortcut registered: " +
                             env_.hotkeys.shortcut(dictationHotkey).description());
}

void DictationManager::hotkeyDown()
{
    log_.info("[Dictation-Start] keyDown");
    // Taken before the hop: the start-latency lines measure from the key itself.
    const platform::Clock::TimePoint keyDown = env_.clock.now();
    std::weak_ptr<DictationManager> weak = weak_from_this();
    // The registry may call from any thread and the controller's state has no lock, so everything
    // except the time stamp is left to the main executor.
    env_.mainExecutor.post([weak, keyDown] {
        if (auto self = weak.lock()) {
            if (self->env_.onPress) {
                self->env_.onPress();
            }
            self->dictationStartMark_ = keyDown;
            // Set before the start is spawned, because startDictation reads it at its end to learn
            // whether the key is still down.
            self->hotkeyHeld_ = true;
            platform::spawnNamed("dictation.start", self->env_.mainExecutor, retaining(self, self->startDictation(keyDown)),
                                 self->env_.clock);
        }
    });
}

// Clears the held flag and asks for a stop. If the capture is still starting, the panel state is
// still hidden and stopDictation does nothing; the cleared flag then makes startDictation stop the
// recording itself.
void DictationManager::hotkeyUp()
{
    std::weak_ptr<DictationManager> weak = weak_from_this();
    env_.mainExecutor.post([weak] {
        if (auto self = weak.lock()) {
            self->hotkeyHeld_ = false;
            self->stopDictation(false);
        }
    });
}

// Runs the refusing checks first, then captures the selection and the frontmost application,
// starts the recorder, and only then sets a recording state and opens the panel. The one
// suspension is the recorder's start, during which a key release can be handled.
platform::Task<void> DictationManager::startDictation(platform::Clock::TimePoint keyDown)
{
    log_.info("[Dictation-Start] startDictation:begin +%{public}sms", elapsedMs(keyDown));

    // Checked before the panel: it shows whatever the dictation panel holds.
    if ((!engine_ || !engine_->isLoaded()) && !isOnline.get()) {
        // Either a loaded local engine or a connection is enough to go on; this is reached only
        // when both are lacking.
        modelStatusState = ModelStatusState::unavailable(std::string(unavailableMessage));
        showModelStatusOverlay();
        co_return;
    }
    if (hudState.get().kind != DictationHUDState::Case::hidden) {
        // Any visible state blocks a press, including a result or an error that has not closed
        // yet.
        co_return;
    }
    // The panel opens only once capture has started: a press while an earlier one's capture is
    // still starting (the sound server is slow to answer) is ignored, as it is while the panel shows.
    if (recorder_ && recorder_->starting()) {
        co_return;
    }
    if (refusal_) {
        showTransientError(*refusal_);
        co_return;
    }

    log_.info("[Dictation-Start] selectedText:begin +%{public}sms", elapsedMs(dictationStartMark_));
    // The selection decides the kind of dictation: with one, the recording is an instruction for
    // editing it. Both captured values stay in members until stopDictation moves them into the
    // processing inputs.
    capturedSelection_ = env_.selection.getSelectedText();
    const auto selectionLength =
        static_cast<long>(capturedSelection_ ? platform::Text::graphemeCount(*capturedSelection_) : 0);
    log_.info("[Dictation-Start] selectedText:end(chars=%{public}ld) +%{public}sms", selectionLength,
              elapsedMs(dictationStartMark_));
    const auto frontmost = env_.workspace.frontmostApplication();
    capturedBundleID_ = frontmost ? frontmost->bundleIdentifier : std::nullopt;

    if (!microphoneAllowed()) {
        co_return;
    }
    // Read once per press, so changing the setting during a recording does not affect that
    // recording.
    aplusEnabled_ = env_.defaults.boolValue(aplusEnabledKey);

    log_.info("[Dictation-Start] startRecording:call +%{public}sms", elapsedMs(dictationStartMark_));
    if (recorder_) {
        try {
            co_await recorder_->startRecording();
        } catch (const std::exception& error) {
            // The failure may mean that microphone access has changed, so the known status is
            // refreshed for the next press while this one ends with the error.
            refreshMicrophoneState();
            showTransientError(std::string(microphoneErrorMessage) + ": " + error.what());
            co_return;
        }
    }
    log_.info("[Dictation-Start] startRecording:returned +%{public}sms", elapsedMs(dictationStartMark_));
    // Both limit tasks test for a recording state, which is set only further down. Nothing between
    // here and there suspends; adding a co_await in between could let the countdown find the
    // hidden state and end at once.
    startRecordingLimitTasks();
    // A voice edit never takes the chunked road; a start that does not set it up leaves nothing of
    // an earlier dictation behind for this recording to feed.
    if (!capturedSelection_ && aplusEnabled_) {
        setUpChunkedCloud();
    } else {
        clearChunkedCloud();
    }

    // A warm-up that ended during the recorder's start was ignored by onWarmupReady, as the panel
    // was still hidden, so the recorder is asked for its present state here.
    hudState = recorder_ && recorder_->isWarmingUp() ? DictationHUDState::warmingUp() : recordingState();
    showHUDOverlay();
    // The start reaches the main executor later than the release of a short push can.
    if (!hotkeyHeld_) {
        // Must follow the change of hudState, because stopDictation ignores a call outside the
        // recording states.
        stopDictation(false);
    }
}

bool DictationManager::microphoneAllowed()
{
    // The state last known: asking the sound server here would hold the window while it answers.
    using Status = platform::MicrophoneAuthorization::Status;
    switch (env_.microphone.status()) {
    case Status::restricted:
    case Status::denied:
        refreshMicrophoneState();
        showTransientError(std::string(microphoneNeededMessage));
        return false;
    // An unsettled status lets the press through; if the capture then fails, the catch around
    // startRecording reports it.
    case Status::notDetermined: // this desktop has no prompt: the capture itself answers
    case Status::unavailable:   // as it does once the sound server is back
    case Status::authorized:
        return true;
    }
    return false;
}

void DictationManager::refreshMicrophoneState()
{
    // The next press reads what the sound server says by then (no server, a refusal, or access
    // given again).
    platform::spawnNamed("dictation.microphoneRefresh", env_.mainExecutor, env_.microphone.refresh(), env_.clock);
}

// Chooses between a voice edit and a plain recording by the captured selection, so it is valid
// only until stopDictation moves that selection out. A selection that is present but empty still
// counts as an edit.
DictationHUDState DictationManager::recordingState() const
{
    if (capturedSelection_) {
        return DictationHUDState::listeningEdit(
            DictationPanelText::preview(*capturedSelection_, DictationPanelText::editPreviewLength));
    }
    return DictationHUDState::listening();
}

void DictationManager::onWarmupReady(bool timedOut)
{
    // A signal that comes after the stop, or before the panel state is set, must not put the panel
    // back into a recording state. Whether the warm-up timed out changes only the log line.
    if (hudState.get().kind != DictationHUDState::Case::warmingUp) {
        return;
    }
    hudState = recordingState();
    platform::Console::write(std::string("[Dictation] warmup READY timedOut=") + (timedOut ? "true" : "false") +
                             " state=" + to_string(hudState.get().kind));
}

// Reached from the key release, from the time limit and from a start whose key is already up. The
// first call leaves the recording states, so a second one for the same recording returns at once.
void DictationManager::stopDictation(bool autoStoppedByLimit)
{
    if (!hudState.get().isRecording()) {
        return;
    }
    // When the limit task itself called this method, it cancels its own handle here; that is
    // harmless, since the task has nothing left to do afterwards.
    clearRecordingLimitTasks();
    if (autoStoppedByLimit) {
        log_.notice("[Dictation] Recording auto-stopped at %{public}.*fs; transcribing accumulated samples", 0,
                    static_cast<double>(recordingMaxDuration.count()));
    }
    std::vector<float> samples = recorder_ ? recorder_->stopRecording() : std::vector<float>{};
    hudState = DictationHUDState::recognizing();

    // At 16 kHz, 4800 samples are exactly 0.3 s and are dropped; 4801 are the fewest that go on to
    // processing.
    if (static_cast<std::int64_t>(samples.size()) < minimumSampleCount) {
        // The chunks sent so far belong to nothing now.
        clearChunkedCloud();
        hudState = DictationHUDState::hidden();
        closeHUD();
        return;
    }

    ProcessingInputs inputs;
    // The exchanges hand the values over and empty the members together, so nothing of this
    // dictation leaks into the next one.
    inputs.bundleID = std::exchange(capturedBundleID_, std::nullopt);
    inputs.selection = std::exchange(capturedSelection_, std::nullopt);
    inputs.isOnline = isOnline.get();
    inputs.chunkAccumulator = std::exchange(chunkAccumulator_, nullptr);
    // Taking the segmenter out also stops the capture thread's callback from feeding it further
    // batches.
    inputs.vadSegmenter = exchangeSegmenter(nullptr);
    // Must come before the samples are moved on the next line, or the duration would be computed
    // from a moved-from vector.
    inputs.audioDurationMs = durationMsOf(samples);
    inputs.samples = std::move(samples);

    // Placed after the length check, so a tap too short to transcribe leaves earlier processing,
    // such as the wait for a late cloud text, running.
    cancelPreviousProcessing();
    // A voice edit's recording is an instruction, not a dictation: nothing keeps it.
    unstored_.reset();
    if (!inputs.selection) {
        // A copy, because the inputs themselves are moved into the processing task below.
        unstored_ = Unstored{inputs.samples, inputs.audioDurationMs};
    }
    processingTask_ = platform::spawnNamed("dictation.processing", env_.mainExecutor,
                                           retaining(shared_from_this(), process(std::move(inputs))), env_.clock);
}

std::int64_t DictationManager::durationMsOf(const std::vector<float>& samples)
{
    // The cast drops any fraction of a millisecond: 24,000 samples at 16 kHz give 1.5 s and so
    // 1500. At the 360 s limit the count is about 5.76 million, which a float still holds exactly.
    return static_cast<std::int64_t>(static_cast<float>(samples.size()) /
                                     static_cast<float>(platform::speechSampleRate) * 1000.0f);
}

void DictationManager::cancelPreviousProcessing()
{
    if (processingTask_) {
        processingTask_->cancel();
    }
    // The list is emptied before the callbacks run, so a cancellation that leads to removeSubTasks
    // cannot alter the vector being walked.
    for (const CancellableTaskHandle& handle : std::exchange(inFlightSubTasks_, {})) {
        handle.cancel();
    }
}

// Ids start at 1 and grow with each call. Keep the returned id: removeSubTasks needs it to drop
// the entry once the work is over.
std::uint64_t DictationManager::registerSubTask(std::function<void()> cancel)
{
    const std::uint64_t id = ++nextSubTaskId_;
    inFlightSubTasks_.push_back({id, std::move(cancel)});
    return id;
}

void DictationManager::removeSubTasks(std::uint64_t id)
{
    // An id that is no longer listed, for instance after cancelPreviousProcessing emptied the
    // list, is simply not found.
    std::erase_if(inFlightSubTasks_, [id](const CancellableTaskHandle& handle) { return handle.id == id; });
}

void DictationManager::startRecordingLimitTasks()
{
    clearRecordingLimitTasks();
    // Taken here and passed in, so the countdown measures from the moment the tasks are set up and
    // not from its own first turn on the executor.
    const platform::Clock::WallTimePoint start = env_.clock.wallNow();
    auto self = shared_from_this();
    recordingLimitTask_ =
        platform::spawnNamed("dictation.recordingLimit", env_.mainExecutor, retaining(self, recordingLimit()), env_.clock);
    recordingLimitCountdownTask_ = platform::spawnNamed("dictation.recordingLimitCountdown", env_.mainExecutor,
                                                        retaining(self, recordingLimitCountdown(start)), env_.clock);
}

void DictationManager::clearRecordingLimitTasks()
{
    for (auto* task : {&recordingLimitTask_, &recordingLimitCountdownTask_}) {
        // Cancel first, since the reset gives up the handle needed for it. A handle that was never
        // set is skipped.
        if (*task) {
            (*task)->cancel();
        }
        task->reset();
    }
    // An empty text means no countdown; without this the last "Auto-stop" text would carry over
    // into the next recording.
    recordingLimitText = std::string();
}

platform::Task<void> DictationManager::recordingLimit()
{
    co_await sleepIgnoringCancellation(recordingMaxDuration);
    // A cancelled sleep returns normally, so without the isCancelled test the limit of a finished
    // recording could stop the one that follows it.
    if (!platform::isCancelled() && hudState.get().isRecording()) {
        stopDictation(true);
    }
}

platform::Task<void> DictationManager::recordingLimitCountdown(platform::Clock::WallTimePoint start)
{
    while (!platform::isCancelled() && hudState.get().isRecording()) {
        // Computed afresh from the start on each turn, so ticks that come late do not add up to a
        // drift.
        const double elapsed = std::chrono::duration<double>(env_.clock.wallNow() - start).count();
        if (elapsed >= std::chrono::duration<double>(recordingWarningStart).count()) {
            const double remaining = std::chrono::duration<double>(recordingMaxDuration).count() - elapsed;
            // Rounded up so that the text reaches 0:00 only when no time is left: at 300 s elapsed
            // it reads "1:00", at 312.4 s the remaining 47.6 s become "0:48". The lower bound
            // keeps a late tick from showing a negative time.
            const int seconds = std::max(0, static_cast<int>(std::ceil(remaining)));
            char text[32];
            std::snprintf(text, sizeof text, "Auto-stop in %d:%02d", seconds / 60, seconds % 60);
            recordingLimitText = std::string(text);
        } else {
            // Also removes an earlier warning if the wall clock is set back and the elapsed time
            // falls below the threshold again.
            recordingLimitText = std::string();
        }
        // When cancelled, this returns early and the loop condition ends the task.
        co_await sleepIgnoringCancellation(std::chrono::seconds(1));
    }
}

// Shows the pasted text and arranges its closing. It does not open the panel, so the caller must
// have it open already.
void DictationManager::showResult(std::string text, bool isLow, std::optional<std::string> pathLabel)
{
    hudState = DictationHUDState::result(std::move(text), isLow, std::move(pathLabel));
    // The earlier close is replaced, not cancelled: it finds the new result and closes it early
    // only if it fires first, which a shorter wait never does.
    hudAutoCloseTask_ =
        platform::spawnNamed("dictation.resultAutoClose", env_.mainExecutor,
                        retaining(shared_from_this(),
                                  [](DictationManager* self) -> platform::Task<void> {
                                      // The lambda captures nothing and takes the controller as a
                                      // parameter: a parameter is copied into the coroutine's
                                      // frame, while captures would die with the temporary lambda
                                      // before the sleep ends.
                                      co_await sleepIgnoringCancellation(resultAutoClose);
                                      // The panel may have been dismissed or have moved on to
                                      // another state during the sleep; only a result is closed
                                      // here.
                                      if (self->hudState.get().kind == DictationHUDState::Case::result) {
                                          self->hudState = DictationHUDState::hidden();
                                          self->closeHUD();
                                      }
                                  }(this)),
                        env_.clock);
}

void DictationManager::dismissResult()
{
    if (hudAutoCloseTask_) {
        // Cancelling only cuts the sleep short. The task still runs on to its check, which acts
        // only while a result is shown.
        hudAutoCloseTask_->cancel();
    }
    hudState = DictationHUDState::hidden();
    closeHUD();
}

// For failures met before the panel is open: it opens the panel and returns at once, leaving the
// closing to a task of its own. Until errorDisplay has passed, the error state makes
// startDictation ignore new presses.
void DictationManager::showTransientError(std::string message)
{
    hudState = DictationHUDState::error(std::move(message));
    showHUDOverlay();
    // Kept nowhere, so nothing cancels it.
    platform::spawnNamed("dictation.errorAutoClose", env_.mainExecutor,
                    retaining(shared_from_this(),
                              [](DictationManager* self) -> platform::Task<void> {
                                  co_await sleepIgnoringCancellation(errorDisplay);
                                  self->hudState = DictationHUDState::hidden();
                                  self->closeHUD();
                              }(this)),
                    env_.clock);
}

// The counterpart for a processing task: it expects an open panel, and the caller waits until the
// message has been shown. A cancellation closes the panel straight away and is not passed on as an
// exception.
platform::Task<void> DictationManager::showProcessingError(std::string message)
{
    hudState = DictationHUDState::error(std::move(message));
    co_await sleepIgnoringCancellation(errorDisplay);
    hudState = DictationHUDState::hidden();
    closeHUD();
}

void DictationManager::showHUDOverlay()
{
    env_.panels.showDictationPanel();
}

// Closes the window only. Callers set hudState to hidden first, since a state left behind would
// make startDictation ignore later presses.
void DictationManager::closeHUD()
{
    env_.panels.closeDictationPanel();
}

void DictationManager::showModelStatusOverlay()
{
    env_.panels.showModelPanel();
}

void DictationManager::closeModelPanel()
{
    env_.panels.closeModelPanel();
}

// Makes local transcription available and settles what the model panel shows. Progress turns into
// a short confirmation, while a notice that nothing is available is no longer true and closes.
void DictationManager::attachEngine(std::shared_ptr<LocalTranscriber> engine)
{
    engine_ = std::move(engine);
    localModelStatus = LocalModelStatus::ready();
    switch (modelStatusState.get().kind) {
    case ModelStatusState::Case::downloading:
    case ModelStatusState::Case::preparing:
        showModelReadyConfirmation();
        break;
    case ModelStatusState::Case::unavailable:
        modelStatusState = ModelStatusState::hidden();
        closeModelPanel();
        break;
    // Nothing to correct in these states: an open consent question stays until the user answers
    // it, and a confirmation closes by its own timer.
    case ModelStatusState::Case::hidden:
    case ModelStatusState::Case::downloadConsent:
    case ModelStatusState::Case::ready:
        break;
    }
    platform::Console::write("[Dictation] Engine attached, local (offline-capable) transcription ready");
}

void DictationManager::showModelReadyConfirmation()
{
    // Changes the state without opening the panel; attachEngine calls this only from the two
    // progress states.
    modelStatusState = ModelStatusState::ready();
    if (modelStatusAutoCloseTask_) {
        modelStatusAutoCloseTask_->cancel();
    }
    modelStatusAutoCloseTask_ =
        platform::spawnNamed("dictation.modelReadyAutoClose", env_.mainExecutor,
                        retaining(shared_from_this(),
                                  [](DictationManager* self) -> platform::Task<void> {
                                      co_await sleepIgnoringCancellation(modelReadyDisplay);
                                      // If another state was set during the sleep, the panel now
                                      // belongs to that state and stays open.
                                      if (self->modelStatusState.get().kind == ModelStatusState::Case::ready) {
                                          self->modelStatusState = ModelStatusState::hidden();
                                          self->closeModelPanel();
                                      }
                                  }(this)),
                        env_.clock);
}

void DictationManager::startModelDownload()
{
    // Only the consent question is closed here; from another state the panel stays as it is and
    // the request is still passed on.
    if (modelStatusState.get().kind == ModelStatusState::Case::downloadConsent) {
        modelStatusState = ModelStatusState::hidden();
        closeModelPanel();
    }
    // The shell may have left this callback empty, and calling an empty std::function throws.
    if (onDownloadModelRequested) {
        onDownloadModelRequested();
    }
}

void DictationManager::declineModelDownload()
{
    modelStatusState = ModelStatusState::hidden();
    closeModelPanel();
    // Set before the callback, so the shell already finds the declined state when it is told.
    localModelStatus = LocalModelStatus::notInstalled();
    if (onDownloadModelDeclined) {
        onDownloadModelDeclined();
    }
}

void DictationManager::retryModelLoadTapped()
{
    // Hidden before the retry is requested: the callback may set a new state at once, which hiding
    // afterwards would wipe out.
    modelStatusState = ModelStatusState::hidden();
    closeModelPanel();
    if (retryModelLoad) {
        retryModelLoad();
    }
}

// Connects the recorder's events to the controller. The recorder must not be null, since its
// setters are called without a check; until this has run, a press has nothing to record with.
void DictationManager::configureRecording(std::shared_ptr<AudioRecorder> recorder,
                                          std::shared_ptr<DatabaseManager> dbManager)
{
    recorder_ = std::move(recorder);
    dbManager_ = std::move(dbManager);
    // Passes the member, because the parameter was emptied by the move above.
    editCapture_->setDatabase(dbManager_);
    // The controller owns the recorder and the recorder keeps these callbacks, so a strong pointer
    // here would form a cycle that frees neither.
    std::weak_ptr<DictationManager> weak = weak_from_this();
    recorder_->setDelegate(weak);
    // On the capture thread: the segmenter of the current dictation, if any, hears every batch.
    recorder_->setOnAudioBatch([weak](float rms, std::size_t batchSize, std::size_t absoluteOffset) {
        if (auto self = weak.lock()) {
            // The local shared pointer keeps the segmenter alive for the whole batch, even if the
            // main executor swaps it out meanwhile.
            if (const auto segmenter = self->currentSegmenter()) {
                segmenter->processBatch(rms, static_cast<std::int64_t>(batchSize),
                                        static_cast<std::int64_t>(absoluteOffset));
            }
        }
    });
    recorder_->setOnWarmupReady([weak](bool timedOut) {
        if (auto self = weak.lock()) {
            self->onWarmupReady(timedOut);
        }
    });
    platform::Console::write("[Dictation] Recorder connected — dictation can record (local model optional)");
}

// Takes effect at the next press, since only startDictation looks at it; a recording already
// running goes on. A later message replaces an earlier one.
void DictationManager::refuseDictation(std::string message)
{
    refusal_ = std::move(message);
}

void DictationManager::allowDictation()
{
    refusal_.reset();
}

void DictationManager::audioRecorderDidUpdateLevel(AudioRecorder&, float level)
{
    audioLevel = level;
}

// Gives milliseconds with one decimal, so 12.34 ms reads "12.3". Without a starting point it gives
// "?", which keeps the log line complete.
std::string DictationManager::elapsedMs(std::optional<platform::Clock::TimePoint> since) const
{
    if (!since) {
        return "?";
    }
    const double ms = std::chrono::duration<double, std::milli>(env_.clock.now() - *since).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

} // namespace tarnwell
