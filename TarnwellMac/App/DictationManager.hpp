#pragma once

#include "Platform/AppKit/KeyEventMonitor.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Audio/MicrophoneAuthorization.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"
#include "TarnwellCore/Audio/AudioRecorderDelegate.hpp"
#include "TarnwellCore/Models/Profile.hpp"
#include "TarnwellMac/App/ChunkAccumulator.hpp"
#include "TarnwellMac/App/DictationCloud.hpp"
#include "TarnwellMac/App/DictationHUDState.hpp"
#include "TarnwellMac/App/DictationPanelHost.hpp"
#include "TarnwellMac/App/EditCaptureEngine.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/App/LocalTranscriber.hpp"
#include "TarnwellMac/App/MacCloudPipelineResult.hpp"
#include "TarnwellMac/App/MacDictationWinner.hpp"
#include "TarnwellMac/App/MacLocalPipelineResult.hpp"
#include "TarnwellMac/App/ModelStatusState.hpp"
#include "TarnwellMac/App/PasteService.hpp"
#include "TarnwellMac/App/SelectedTextReader.hpp"
#include "TarnwellMac/App/VADSegmenter.hpp"
#include "TarnwellMacDictation/EscMonitorHandle.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

class DictationPasteArbiter;
template <class T>
class SingleAssignmentRelay;

// Turns the push-to-talk hotkey into a dictation: key-down starts capture, key-up stops it and
// hands the recording to one processing task, which transcribes on the device and in the cloud,
// lets the arbiter choose what is pasted, stores the record and its recording before the paste,
// and writes a late cloud result into the same record. Owns the state the two floating panels
// show. One instance lives for the whole run; it and everything it starts run on the main
// executor, except the audio-batch hand-off on the capture thread.
class DictationManager final : public AudioRecorderDelegate, public std::enable_shared_from_this<DictationManager> {
    struct Token {};

public:
    using Action = std::function<void()>;
    // The formatting profiles in force (the prompt configuration's, else the built-in ones).
    using ProfileSource = std::function<platform::Task<std::vector<Profile>>()>;

    static constexpr std::int64_t minimumSampleCount = 4801; // 0.3 s at 16 kHz is dropped
    static constexpr std::chrono::seconds recordingMaxDuration{360};
    static constexpr std::chrono::seconds recordingWarningStart{300};
    static constexpr std::chrono::milliseconds resultAutoClose{400};
    static constexpr std::chrono::seconds errorDisplay{2};
    static constexpr std::chrono::seconds modelReadyDisplay{2};
    static constexpr std::string_view escapeKey = "Escape";
    static constexpr std::string_view aplusEnabledKey = "tarnwell.aplusEnabled";
    static constexpr std::string_view vadSilenceThresholdKey = "tarnwell.vadSilenceThreshold";
    // How long the chunked road waits for its last segments after the key is released.
    static constexpr double chunkWaitSeconds = 8;

    static constexpr std::string_view unavailableMessage =
        "Dictation needs either the local speech model or an internet connection. Neither is available right now.";
    static constexpr std::string_view microphoneNeededMessage = "Microphone access needed — see Permissions";
    // Followed by ": " and the capture's own reason.
    static constexpr std::string_view microphoneErrorMessage = "Mic error";
    static constexpr std::string_view noLocalModelCloudFailedMessage =
        "Cloud transcription failed and no local speech model is installed.";
    static constexpr std::string_view transcriptionFailedMessage = "Transcription failed.";
    // The cloud's allowance passed while its requests were still under way: nothing failed yet.
    static constexpr std::string_view cloudLateMessage = "The service did not answer in time.";
    static constexpr std::string_view cloudLateNoLocalModelMessage =
        "The service did not answer in time and no local speech model is installed.";
    // The cloud failed while the account's identity (and the keys beside it) could not be read.
    static constexpr std::string_view keyringLockedMessage =
        "The service could not be used: your desktop keyring is locked. Unlock it to use your account.";
    // Follows the failure's own message when a dictation could not be transcribed anywhere.
    static constexpr std::string_view recordingKeptMessage =
        "The recording is kept in History and will be transcribed once the service can be reached.";
    // Follows the failure's own message when the recording could not be kept either; the cause follows it.
    static constexpr std::string_view recordingNotKeptPrefix = "The recording could not be kept: ";
    static constexpr std::string_view nothingHeardMessage = "Nothing was heard";
    static constexpr std::string_view processingFailedPrefix = "Dictation failed: ";
    // A voice edit that brought no rewrite leaves the selection as it was; the reason follows.
    static constexpr std::string_view editFailedPrefix = "Edit failed: ";
    static constexpr std::string_view blankRewriteReason = "the service returned no text";
    static constexpr std::string_view notPastedMessage = "Not pasted — the text is on the clipboard: paste it yourself";
    static constexpr std::string_view clipboardUnreadableMessage =
        "Not pasted — what is on the clipboard could not be saved (the application holding it is not answering, "
        "or it is too large), so the clipboard was left alone.";
    // A clipboard manager took the clipboard before the paste: the text is not on it to paste by hand.
    static constexpr std::string_view clipboardTakenMessage =
        "Not pasted — another application took the clipboard before the text could be pasted.";
    // Taken just after the paste keystroke: the target may have pasted that application's content.
    static constexpr std::string_view clipboardTakenAfterKeystrokeMessage =
        "Check the field — another application took the clipboard just as the text was pasted, so the field "
        "may hold what it put there instead.";
    static constexpr std::string_view selectionMayBeReplacedMessage =
        "Check your selection — another application took the clipboard just as the edit was pasted, so the "
        "selection may have been replaced by what it put there. Undo if so.";
    // The target fetched the text, if at all, from another application serving it: no paste was seen.
    static constexpr std::string_view pasteUnseenMessage =
        "Check the field — another application serves the clipboard, so the paste could not be seen. If the "
        "text is not there, paste it yourself: it is on the clipboard.";
    static constexpr std::string_view editPasteUnseenMessage =
        "Check your selection — another application serves the clipboard, so the paste could not be seen. If "
        "the selection was not replaced, paste it yourself: the rewrite is on the clipboard.";
    static constexpr std::string_view inHistoryNote = " The text is in History.";

    struct Environment {
        platform::Executor& mainExecutor;
        // Runs the record and recording writes off the main executor.
        platform::Executor& backgroundExecutor;
        platform::Clock& clock;
        platform::HotkeyRegistry& hotkeys;
        platform::KeyEventMonitor& keyMonitor;
        platform::Workspace& workspace;
        // Edit capture reads the field a paste landed in.
        platform::Accessibility& accessibility;
        platform::MicrophoneAuthorization& microphone;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        SelectedTextReader& selection;
        PasteService& paste;
        DictationCloud& cloud;
        DictationPanelHost& panels;
        ProfileSource profiles;
        // The network monitor's state now.
        std::function<bool()> networkIsOnline;
        // Whether the account's identity can be read now (not while the keyring is locked).
        std::function<bool()> accountIdentityReadable;
        // Told on the main executor at each press, before the dictation starts; must return at
        // once (the keyring re-read runs elsewhere). May be empty.
        std::function<void()> onPress = {};
    };

    static std::shared_ptr<DictationManager> make(Environment environment);
    // A transcript has something to paste: more than white space and line breaks.
    static bool hasText(std::string_view transcript);
    DictationManager(Token, Environment environment);
    DictationManager(const DictationManager&) = delete;
    DictationManager& operator=(const DictationManager&) = delete;

    // What the panels, the menu and the settings show.
    platform::Published<DictationHUDState> hudState{DictationHUDState::hidden()};
    platform::Published<ModelStatusState> modelStatusState{ModelStatusState::hidden()};
    platform::Published<float> audioLevel{0};
    platform::Published<bool> isOnline{false};
    platform::Published<std::string> recordingLimitText;
    platform::Published<LocalModelStatus> localModelStatus{LocalModelStatus::notInstalled()};

    // Set by the application shell.
    Action retryModelLoad;
    Action onDownloadModelRequested;
    Action onDownloadModelDeclined;

    // Mirrors and then follows the online state and registers the hotkey's handlers. A second
    // call does nothing.
    void setupShortcut();
    // Wires capture and the history once the database is open.
    void configureRecording(std::shared_ptr<AudioRecorder> recorder, std::shared_ptr<DatabaseManager> dbManager);
    // While the start-up has no history to keep a dictation in (it opens it, or failed to): every
    // key-down shows `message` and records nothing, until allowDictation.
    void refuseDictation(std::string message);
    void allowDictation();
    void attachEngine(std::shared_ptr<LocalTranscriber> engine);
    void showModelStatusOverlay();

    // Panel buttons.
    void startModelDownload();
    void declineModelDownload();
    void retryModelLoadTapped();
    void dismissResult();

    // The hotkey, as the registry calls it (any thread).
    void hotkeyDown();
    void hotkeyUp();

    // Called on the main executor by the recorder.
    void audioRecorderDidUpdateLevel(AudioRecorder& recorder, float level) override;

    // The processing task of the last recording that was long enough; for tests and shutdown.
    std::optional<platform::TaskHandle<void>> processingTask() const { return processingTask_; }

    // At the application's end, on the main executor, before it closes: a dictation under way and
    // not yet stored (still recording, or waiting for its transcription) is kept as a recording, as
    // one no service could transcribe is (written before this returns, for the cloud retry pass
    // of a later run); its processing is cancelled. A voice edit, a recording too short to
    // transcribe, and a dictation already stored, heard as silence or failed are not kept. A
    // failed write is logged.
    void keepUnderWayAtEnd();

private:
    // One piece of a dictation's work that the next stopped recording cancels.
    struct CancellableTaskHandle {
        std::uint64_t id = 0;
        std::function<void()> cancel;
    };

    // A dictation handed to its processing that nothing has stored yet: what the end keeps.
    struct Unstored {
        std::vector<float> samples;
        std::int64_t audioDurationMs = 0;
    };

    // What a stop hands the processing task.
    struct ProcessingInputs {
        std::optional<std::string> bundleID;
        std::vector<float> samples;
        std::optional<std::string> selection;
        bool isOnline = false;
        std::int64_t audioDurationMs = 0;
        // Present only when the chunked road was set up at the start.
        std::shared_ptr<ChunkAccumulator> chunkAccumulator;
        std::shared_ptr<VADSegmenter> vadSegmenter;
    };

    // Shared by the activities of the default path once the local text is in.
    struct Arbitration;

    // Keeps the controller alive while one of its tasks runs: the controller lives for the whole
    // run, and a task must never outlive the object whose members it touches.
    template <class T>
    static platform::Task<T> retaining([[maybe_unused]] std::shared_ptr<DictationManager> self, platform::Task<T> task)
    {
        co_return co_await std::move(task);
    }

    // Start and stop.
    platform::Task<void> startDictation(platform::Clock::TimePoint keyDown);
    // False, with the panel saying why, when the microphone was refused.
    bool microphoneAllowed();
    // Asks the sound server again, off the main thread, after a refusal or a failed capture.
    void refreshMicrophoneState();
    void stopDictation(bool autoStoppedByLimit);
    void cancelPreviousProcessing();
    std::uint64_t registerSubTask(std::function<void()> cancel);
    void removeSubTasks(std::uint64_t id);
    void onWarmupReady(bool timedOut);
    void setUpChunkedCloud();
    void clearChunkedCloud();
    std::shared_ptr<VADSegmenter> currentSegmenter() const;
    std::shared_ptr<VADSegmenter> exchangeSegmenter(std::shared_ptr<VADSegmenter> segmenter);
    void handOverSegment(std::weak_ptr<ChunkAccumulator> accumulator, std::int64_t index, std::int64_t start,
                         std::int64_t end);
    DictationHUDState recordingState() const;

    // The time limit.
    void startRecordingLimitTasks();
    void clearRecordingLimitTasks();
    platform::Task<void> recordingLimit();
    platform::Task<void> recordingLimitCountdown(platform::Clock::WallTimePoint start);

    // What the panels show.
    void showResult(std::string text, bool isLow, std::optional<std::string> pathLabel);
    void showTransientError(std::string message);
    platform::Task<void> showProcessingError(std::string message);
    // Pastes `text` once no key of the hotkey is held any more (PasteService::releaseWaitLimit at
    // most) and shows the result when the target fetched it; otherwise shows why it was not pasted
    // (until errorDisplay has passed). True only for a paste that arrived.
    platform::Task<bool> pasteAndShow(std::string text, std::optional<std::string> recordId, bool isLow,
                                      std::optional<std::string> pathLabel);
    // Shows `offer` (which says the text is on the clipboard to paste by hand) for errorDisplay;
    // when another application takes the clipboard with other content meanwhile, shows `onTake`
    // instead for errorDisplay from then. Cancelled, the panel closes at once.
    platform::Task<void> offerOnClipboard(std::string offer, std::string onTake, std::optional<std::string> recordId);
    void showHUDOverlay();
    void closeHUD();
    void showModelReadyConfirmation();
    void closeModelPanel();
    std::string elapsedMs(std::optional<platform::Clock::TimePoint> since) const;

    // The processing task and its paths. A failure leaves the panel with its message and goes on
    // to the task's failure report.
    platform::Task<void> process(ProcessingInputs inputs);
    platform::Task<void> choosePath(ProcessingInputs inputs);
    platform::TaskHandle<MacLocalPipelineResult> startLocalTask(std::vector<float> samples);
    // `announce`: log the cloud result's arrival (the default path does).
    platform::TaskHandle<MacCloudPipelineResult> startCloudTask(std::vector<float> samples,
                                                                std::int64_t audioDurationMs, bool announce);
    platform::Task<void> defaultPath(ProcessingInputs inputs, Profile profile,
                                     platform::TaskHandle<MacLocalPipelineResult> local);
    // The local text within its bound: LocalStepOverrunError once the bound passes, or
    // GroqTimeoutError earlier when the local step outlasts the soft deadline while the cloud text
    // is ready.
    platform::Task<MacLocalPipelineResult> boundedLocal(platform::TaskHandle<MacLocalPipelineResult> local,
                                                        platform::TaskHandle<MacCloudPipelineResult> cloud,
                                                        double audioSeconds);
    // The local text within `seconds`; past them the engine is cancelled and LocalStepOverrunError
    // names `bound`, the whole allowance of the local step.
    platform::Task<MacLocalPipelineResult> localWithinBound(platform::TaskHandle<MacLocalPipelineResult> local,
                                                            double seconds, double bound);
    // The cloud alone decides, after the local step failed (`localError`) or heard nothing (none):
    // its text is pasted, its blank text means nothing was heard, its failure keeps the recording.
    // When its allowance passes first, the recording is kept and the late text, once it comes, is
    // written into that record.
    platform::Task<void> cloudAlone(std::exception_ptr localError, ProcessingInputs inputs, const Profile& profile,
                                    platform::TaskHandle<MacCloudPipelineResult> cloud);
    // Nothing is pasted, stored or put on the clipboard; the panel says so.
    platform::Task<void> nothingHeard();
    // The panel's words for a dictation neither side transcribed.
    std::string untranscribedMessage(std::exception_ptr localError, std::exception_ptr cloudError) const;
    // A late cloud text for the recording kept as `recordId`, stored into that record when it comes.
    platform::Task<void> adoptLateCloud(platform::TaskHandle<MacCloudPipelineResult> cloud, std::string recordId);
    // No text anywhere: the record and its recording are stored as not yet transcribed, for the
    // cloud retry pass; the panel shows `message` and that the recording is kept, or why it could
    // not be. The kept record's id; none when it could not be kept.
    platform::Task<std::optional<std::string>> keepUntranscribed(std::vector<float> samples,
                                                                 std::int64_t audioDurationMs, std::string reason,
                                                                 std::string message);
    platform::Task<void> offlinePath(ProcessingInputs inputs, platform::TaskHandle<MacLocalPipelineResult> local);
    platform::Task<void> voiceEditPath(ProcessingInputs inputs, platform::TaskHandle<MacLocalPipelineResult> local);
    platform::Task<void> chunkedPath(ProcessingInputs inputs, Profile profile,
                                     platform::TaskHandle<MacLocalPipelineResult> local);
    // The joined transcript and its clean-up; none when the chunked road cannot finish.
    platform::Task<std::optional<MacCloudPipelineResult>> finishChunks(const ProcessingInputs& inputs);
    platform::Task<std::optional<MacDictationWinner>>
    raceForInstruction(const ProcessingInputs& inputs, platform::TaskHandle<MacLocalPipelineResult> local,
                       std::optional<platform::TaskHandle<MacCloudPipelineResult>> cloud);
    void arbitrate(std::shared_ptr<Arbitration> arbitration, platform::TaskHandle<MacCloudPipelineResult> cloud);
    platform::Task<void> deadlineActivity(std::shared_ptr<Arbitration> arbitration);
    platform::Task<void> escapeActivity(std::shared_ptr<Arbitration> arbitration);
    platform::Task<void> cloudWaitActivity(std::shared_ptr<Arbitration> arbitration,
                                           platform::TaskHandle<MacCloudPipelineResult> cloud);
    platform::Task<void> pasteLocalForArbitration(std::shared_ptr<Arbitration> arbitration);
    platform::Task<std::string> finishLocalFirstPaste(MacLocalPipelineResult local, std::vector<float> samples,
                                                      std::int64_t audioDurationMs,
                                                      std::optional<std::string> pathLabel);
    platform::Task<void> finishCloudPaste(MacCloudPipelineResult cloud, Profile profile, std::vector<float> samples,
                                          std::int64_t audioDurationMs);
    EscMonitorHandle installEscMonitors(std::function<void()> handler);
    void teardownEscMonitors(Arbitration& arbitration);

    // Records.
    // The recording, then the record; a failure of either is logged and the other still written.
    platform::Task<TranscriptionRecord> persistRecordAndAudio(TranscriptionRecord record, std::vector<float> samples);
    // The recording (flushed, renamed into place), then the record. Throws RecordingNotKeptError
    // when either fails, having removed the recording again; without a history, nothing is written.
    platform::Task<TranscriptionRecord> keepRecordAndAudio(TranscriptionRecord record, std::vector<float> samples);
    void persistLateCloud(const MacCloudPipelineResult& cloud, const std::string& recordId);
    void storeFormattedText(const MacCloudPipelineResult& cloud, const std::string& recordId);
    void recordCloudFailure(const std::string& recordId, const std::string& reason);
    void postRecordsDidChange();
    // The dictation of the running processing is being stored, or never will be (nothing heard, a
    // failure shown): the end keeps no copy of it. Does nothing in a cancelled processing.
    void endKeepsNothing();
    // In milliseconds, in single precision, as the recording's stored duration always was.
    static std::int64_t durationMsOf(const std::vector<float>& samples);
    // After the cloud steps of a dictation answered and its record holds their text.
    void postCloudDidAnswer();

    Environment env_;
    platform::Logger log_{"com.tarnwell.core", "overlay"};

    std::shared_ptr<AudioRecorder> recorder_;
    std::shared_ptr<LocalTranscriber> engine_;
    std::shared_ptr<DatabaseManager> dbManager_;
    std::shared_ptr<EditCaptureEngine> editCapture_;
    std::optional<std::string> refusal_;

    std::optional<platform::TaskHandle<void>> processingTask_;
    std::optional<Unstored> unstored_;
    std::vector<CancellableTaskHandle> inFlightSubTasks_;
    std::uint64_t nextSubTaskId_ = 0;
    std::optional<platform::TaskHandle<void>> hudAutoCloseTask_;
    std::optional<platform::TaskHandle<void>> modelStatusAutoCloseTask_;
    std::optional<platform::TaskHandle<void>> recordingLimitTask_;
    std::optional<platform::TaskHandle<void>> recordingLimitCountdownTask_;

    std::optional<std::string> capturedSelection_;
    std::optional<std::string> capturedBundleID_;
    std::optional<platform::Clock::TimePoint> dictationStartMark_;
    bool aplusEnabled_ = false;
    std::shared_ptr<ChunkAccumulator> chunkAccumulator_;
    // Replaced on the main executor, read by the capture thread for every batch; the lock is held
    // only to copy or swap the pointer.
    mutable std::mutex segmenterMutex_;
    std::shared_ptr<VADSegmenter> vadSegmenter_;
    bool shortcutRegistered_ = false;
    // Follows the key's pushes in their order on the main executor: a start that finds the key
    // already released stops at once.
    bool hotkeyHeld_ = false;
    platform::NotificationCenter::Observation onlineObservation_;
};

} // namespace tarnwell
