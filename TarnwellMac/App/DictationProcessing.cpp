// The dictation controller's processing task: the local and cloud transcriptions, the choice of
// path, the arbitration of the default path and the offline path.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellInference/WhisperError.hpp"
#include "TarnwellMac/App/DictationErrors.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/App/DictationRecordBuilder.hpp"
#include "TarnwellMacDictation/DictationPasteArbiter.hpp"
#include "TarnwellMacDictation/SingleAssignmentRelay.hpp"
#include "TarnwellMacDictation/SoftDeadline.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

#include <algorithm>

namespace tarnwell {

// What the three activities that follow the local result share: whichever first gets true from
// the arbiter pastes; a late cloud result finds the local record's id in the relay.
struct DictationManager::Arbitration {
    DictationPasteArbiter arbiter;
    SingleAssignmentRelay<std::string> relay;
    std::optional<EscMonitorHandle> escHandle;
    std::optional<platform::TaskHandle<void>> deadlineTask;
    std::uint64_t cleanupID = 0;
    MacLocalPipelineResult local;
    std::vector<float> samples;
    std::int64_t audioDurationMs = 0;
    Profile profile;
    double softDeadline = 0;
    double cloudTimeout = 0;

    void cancelDeadline()
    {
        if (deadlineTask) {
            deadlineTask->cancel();
        }
    }
};

namespace {

template <class T>
platform::Task<T> retaining(std::shared_ptr<DictationManager> self, platform::Task<T> task)
{
    co_return co_await std::move(task);
}

bool hasText(const std::string& text)
{
    return !platform::Text::trimmingWhitespaceAndNewlines(text).empty();
}

platform::Task<MacLocalPipelineResult> localTask(std::shared_ptr<LocalTranscriber> engine, std::vector<float> samples,
                                                 platform::Logger log)
{
    if (!engine) {
        throw WhisperError::modelNotLoaded();
    }
    TranscriptionResult transcription = co_await engine->transcribe(std::move(samples));
    log.info("[Dictation] Local result ready: %{public}ld chars",
             static_cast<long>(platform::Text::graphemeCount(transcription.rawText)));
    std::string text = transcription.rawText;
    co_return MacLocalPipelineResult{std::move(transcription), std::move(text)};
}

platform::Task<MacCloudPipelineResult> cloudTask(DictationCloud& cloud, std::vector<float> samples,
                                                 std::int64_t audioDurationMs, bool announce, platform::Logger log)
{
    std::vector<std::uint8_t> wav =
        AudioStorage::samplesToWAV(samples, static_cast<std::uint32_t>(DictationTiming::sampleRate));
    std::string groqText = co_await cloud.transcribeAudio(std::move(wav));
    NormalizationResult cleaned = co_await cloud.normalize(groqText, audioDurationMs);
    if (announce) {
        log.info("[Dictation] Cloud result ready: %{public}ld chars",
                 static_cast<long>(platform::Text::graphemeCount(cleaned.normalized)));
    }
    co_return MacCloudPipelineResult{std::move(groqText), std::move(cleaned.normalized), std::move(cleaned.formatted)};
}

} // namespace

platform::TaskHandle<MacLocalPipelineResult> DictationManager::startLocalTask(std::vector<float> samples)
{
    return platform::spawn(env_.mainExecutor, localTask(engine_, std::move(samples), log_), env_.clock);
}

platform::TaskHandle<MacCloudPipelineResult> DictationManager::startCloudTask(std::vector<float> samples,
                                                                              std::int64_t audioDurationMs,
                                                                              bool announce)
{
    return platform::spawn(env_.mainExecutor,
                           retaining(shared_from_this(), cloudTask(env_.cloud, std::move(samples), audioDurationMs, announce, log_)),
                           env_.clock);
}

platform::Task<void> DictationManager::process(ProcessingInputs inputs)
{
    const std::vector<Profile> profiles = co_await env_.profiles();
    Profile profile = Profile::resolve(profiles, inputs.bundleID);
    log_.info("[Dictation] Active profile: %{private}s (formatMode=%{public}s, bundleID=%{public}s)", profile.name,
              std::string(profile.formatMode == Profile::FormatMode::flat ? "flat" : "structured"),
              inputs.bundleID.value_or("nil"));

    auto local = startLocalTask(inputs.samples);
    if (inputs.selection) {
        co_await voiceEditPath(std::move(inputs), std::move(local));
    } else if (!inputs.isOnline) {
        co_await offlinePath(std::move(inputs), std::move(local));
    } else {
        co_await defaultPath(std::move(inputs), std::move(profile), std::move(local));
    }
}

platform::Task<void> DictationManager::defaultPath(ProcessingInputs inputs, Profile profile,
                                                   platform::TaskHandle<MacLocalPipelineResult> local)
{
    hudState = DictationHUDState::cloudProcessing();
    auto cloud = startCloudTask(inputs.samples, inputs.audioDurationMs, true);
    registerSubTask([cloud] { cloud.cancel(); });

    std::optional<MacLocalPipelineResult> localResult;
    std::exception_ptr localError;
    try {
        localResult = co_await local.value();
    } catch (...) {
        localError = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (localError) {
        co_await localFailure(localError, inputs, profile, std::move(cloud));
        co_return;
    }

    auto arbitration = std::make_shared<Arbitration>();
    arbitration->local = std::move(*localResult);
    arbitration->audioDurationMs = inputs.audioDurationMs;
    arbitration->softDeadline = SoftDeadline::deadline(DictationTiming::audioSeconds(inputs.samples.size()));
    arbitration->cloudTimeout = DictationTiming::cloudTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size()));
    arbitration->samples = std::move(inputs.samples);
    arbitration->profile = std::move(profile);
    arbitrate(std::move(arbitration), std::move(cloud));
}

void DictationManager::arbitrate(std::shared_ptr<Arbitration> arbitration,
                                 platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    hudState = DictationHUDState::improving(
        DictationPanelText::preview(arbitration->local.text, DictationPanelText::improvingPreviewLength));

    std::weak_ptr<DictationManager> weak = weak_from_this();
    arbitration->escHandle = installEscMonitors([weak, arbitration] {
        if (auto self = weak.lock()) {
            platform::spawn(self->env_.mainExecutor, retaining(self, self->escapeActivity(arbitration)),
                            self->env_.clock);
        }
    });
    std::weak_ptr<Arbitration> weakArbitration = arbitration;
    arbitration->cleanupID = registerSubTask([weakArbitration] {
        if (auto held = weakArbitration.lock(); held && held->escHandle) {
            held->escHandle->remove();
        }
    });

    auto self = shared_from_this();
    arbitration->deadlineTask =
        platform::spawn(env_.mainExecutor, retaining(self, deadlineActivity(arbitration)), env_.clock);
    registerSubTask([weakArbitration] {
        if (auto held = weakArbitration.lock()) {
            held->cancelDeadline();
        }
    });
    auto wait = platform::spawn(env_.mainExecutor, retaining(self, cloudWaitActivity(arbitration, std::move(cloud))),
                                env_.clock);
    registerSubTask([wait] { wait.cancel(); });
}

platform::Task<void> DictationManager::deadlineActivity(std::shared_ptr<Arbitration> arbitration)
{
    try {
        co_await platform::sleepFor(std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(arbitration->softDeadline)));
    } catch (const platform::CancellationError&) {
    }
    if (platform::isCancelled() || !arbitration->arbiter.recordDeadlineFired()) {
        co_return;
    }
    log_.notice("[Dictation] soft-deadline fired: audio=%{public}.*fs deadline=%{public}.*fs — local pasted, cloud "
                "continues",
                1, DictationTiming::audioSeconds(arbitration->samples.size()), 1, arbitration->softDeadline);
    co_await pasteLocalForArbitration(std::move(arbitration));
}

platform::Task<void> DictationManager::escapeActivity(std::shared_ptr<Arbitration> arbitration)
{
    if (!arbitration->arbiter.recordEscPressed()) {
        co_return;
    }
    log_.notice("[Dictation] Esc pressed — pasting local now, cloud continues in background");
    arbitration->cancelDeadline();
    co_await pasteLocalForArbitration(std::move(arbitration));
}

platform::Task<void> DictationManager::cloudWaitActivity(std::shared_ptr<Arbitration> arbitration,
                                                         platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    std::optional<MacCloudPipelineResult> result;
    std::exception_ptr error;
    try {
        result = co_await withGroqTimeout(arbitration->cloudTimeout, cloud.value());
    } catch (...) {
        error = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }

    if (result && hasText(result->normalized)) {
        if (arbitration->arbiter.recordCloudArrived()) {
            arbitration->cancelDeadline();
            teardownEscMonitors(*arbitration);
            co_await finishCloudPaste(std::move(*result), arbitration->profile, arbitration->samples,
                                      arbitration->audioDurationMs);
        } else {
            const std::string id = co_await arbitration->relay.value();
            persistLateCloud(*result, id);
        }
        co_return;
    }

    const bool decided = arbitration->arbiter.recordCloudFailed();
    if (result) {
        // An empty clean-up after the local paste stores nothing.
        if (decided) {
            log_.notice("[Dictation] cloud returned empty result — pasting local now");
            arbitration->cancelDeadline();
            co_await pasteLocalForArbitration(std::move(arbitration));
        }
        co_return;
    }
    if (decided) {
        log_.notice("[Dictation] cloud failed (%{public}s) — pasting local now", DictationErrors::describe(error));
        arbitration->cancelDeadline();
        co_await pasteLocalForArbitration(std::move(arbitration));
        co_return;
    }
    const std::string id = co_await arbitration->relay.value();
    recordCloudFailure(id, DictationErrors::isGroqTimeout(error) ? "timeout after local fallback" : DictationErrors::describe(error));
}

platform::Task<void> DictationManager::pasteLocalForArbitration(std::shared_ptr<Arbitration> arbitration)
{
    teardownEscMonitors(*arbitration);
    const std::string id = co_await finishLocalFirstPaste(arbitration->local, arbitration->samples,
                                                          arbitration->audioDurationMs, std::string("local"));
    arbitration->relay.fulfill(id);
}

platform::Task<void> DictationManager::localFailure(std::exception_ptr error, const ProcessingInputs& inputs,
                                                    const Profile& profile,
                                                    platform::TaskHandle<MacCloudPipelineResult> cloud)
{
    std::optional<MacCloudPipelineResult> result;
    try {
        result = co_await withGroqTimeout(DictationTiming::cloudTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size())), cloud.value());
    } catch (...) {
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (result && hasText(result->normalized)) {
        co_await finishCloudPaste(std::move(*result), profile, inputs.samples, inputs.audioDurationMs);
        co_return;
    }
    co_await showProcessingError(DictationErrors::isModelNotLoaded(error) ? std::string(noLocalModelCloudFailedMessage) : DictationErrors::describe(error));
}

platform::Task<void> DictationManager::offlinePath(ProcessingInputs inputs,
                                                   platform::TaskHandle<MacLocalPipelineResult> local)
{
    std::optional<MacLocalPipelineResult> result;
    std::exception_ptr error;
    try {
        result = co_await local.value();
    } catch (...) {
        error = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (error) {
        co_await showProcessingError(DictationErrors::isModelNotLoaded(error) ? std::string(unavailableMessage) : DictationErrors::describe(error));
        co_return;
    }
    const std::string id =
        co_await finishLocalFirstPaste(std::move(*result), std::move(inputs.samples), inputs.audioDurationMs, std::nullopt);
    log_.info("[Dictation] Local result pasted (offline) for %{public}s", id);
}

platform::Task<std::string> DictationManager::finishLocalFirstPaste(MacLocalPipelineResult local,
                                                                    std::vector<float> samples,
                                                                    std::int64_t audioDurationMs,
                                                                    std::optional<std::string> pathLabel)
{
    TranscriptionRecord record = DictationRecordBuilder::localRecord(local, audioDurationMs, env_.clock.wallNow());
    record = co_await persistRecordAndAudio(std::move(record), std::move(samples));
    postRecordsDidChange();
    env_.paste.pasteText(local.text, record.id);
    showResult(local.text, record.confidenceLevel == to_string(ConfidenceLevel::swipe), pathLabel);
    if (pathLabel) {
        log_.info("[Dictation] Local result pasted (%{public}s) for %{public}s", *pathLabel, record.id);
    }
    co_return record.id;
}

platform::Task<void> DictationManager::finishCloudPaste(MacCloudPipelineResult cloud, Profile profile,
                                                        std::vector<float> samples, std::int64_t audioDurationMs)
{
    TranscriptionRecord record = DictationRecordBuilder::cloudRecord(cloud, audioDurationMs, env_.clock.wallNow());
    record = co_await persistRecordAndAudio(std::move(record), std::move(samples));
    postRecordsDidChange();
    const std::string text = profile.formatMode == Profile::FormatMode::flat
                                 ? cloud.normalized
                                 : cloud.formatted.value_or(cloud.normalized);
    env_.paste.pasteText(text, record.id);
    showResult(text, false, std::string("cloud"));
    log_.info("[Dictation] Cloud result pasted for %{public}s (profile=%{private}s)", record.id, profile.name);
    // After the paste, and not awaited.
    std::weak_ptr<DictationManager> weak = weak_from_this();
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
    platform::EventMonitorToken token =
        env_.keyMonitor.addGlobalMonitorForKeyDown([weak, handler = std::move(handler)](const platform::KeyEvent& event) {
            if (event.key != escapeKey) {
                return;
            }
            if (auto self = weak.lock()) {
                self->env_.mainExecutor.post(handler);
            }
        });
    std::vector<platform::EventMonitorToken> tokens;
    if (token != platform::EventMonitorToken()) {
        tokens.push_back(std::move(token));
    }
    return EscMonitorHandle(std::move(tokens));
}

void DictationManager::teardownEscMonitors(Arbitration& arbitration)
{
    if (arbitration.escHandle) {
        arbitration.escHandle->remove();
    }
    removeSubTasks(arbitration.cleanupID);
}

} // namespace tarnwell
