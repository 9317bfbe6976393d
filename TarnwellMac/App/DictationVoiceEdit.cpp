// The dictation controller's voice edit: the spoken instruction rewrites the selected text.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"
#include "TarnwellMac/App/DictationErrors.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"
#include "TarnwellMac/App/LocalStepOverrunError.hpp"
#include "TarnwellMacDictation/MacDictationRace.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

namespace tarnwell {

namespace {

using InstructionRace = MacDictationRace<MacDictationWinner>;

// `bounded`: the local step within its bound. `overran` is set when the bound passed.
platform::Task<void> localRacer(std::shared_ptr<InstructionRace> race, platform::Task<MacLocalPipelineResult> bounded,
                                std::shared_ptr<bool> overran)
{
    try {
        MacLocalPipelineResult result = co_await std::move(bounded);
        race->succeed(MacDictationWinner(std::move(result)));
    } catch (const LocalStepOverrunError&) {
        *overran = true;
        // The flag is set before this call because failing the race can wake raceForInstruction,
        // which then reads the flag to decide whether the recording must be kept.
        race->fail(std::current_exception());
    } catch (...) {
        race->fail(std::current_exception());
    }
}

// The timeout bounds only the wait for the cloud transcript. Its expiry and an error of the cloud
// task end in the same catch, so the race hears of this racer's failure either way.
platform::Task<void> cloudRacer(std::shared_ptr<InstructionRace> race,
                                platform::TaskHandle<MacCloudPipelineResult> cloud, double timeoutSeconds)
{
    try {
        auto timed = withGroqTimeout(timeoutSeconds, cloud.value());
        MacCloudPipelineResult result = co_await std::move(timed);
        race->succeed(MacDictationWinner(std::move(result)));
    } catch (...) {
        race->fail(std::current_exception());
    }
}

// The on-device text is used as it is, the cloud transcript in its normalized form, so the edit
// request gets one plain string whichever side won.
std::string instructionOf(const MacDictationWinner& winner)
{
    if (const auto* local = std::get_if<MacLocalPipelineResult>(&winner)) {
        return local->text;
    }
    return std::get<MacCloudPipelineResult>(winner).normalized;
}

} // namespace

// Races the transcriptions for the instruction, sends it with the selection to the cloud edit,
// then pastes the answer. The rewrite is a cloud call even when the on-device transcript won;
// `isOnline` decides here only whether a cloud transcription joins the race. `inputs` is held by
// value, so the reference given to raceForInstruction stays valid across the await.
platform::Task<void> DictationManager::voiceEditPath(ProcessingInputs inputs,
                                                     platform::TaskHandle<MacLocalPipelineResult> local)
{
    std::optional<platform::TaskHandle<MacCloudPipelineResult>> cloud;
    if (inputs.isOnline) {
        cloud = startCloudTask(inputs.samples, inputs.audioDurationMs, false);
        registerSubTask([handle = *cloud] { handle.cancel(); });
    }
    auto race = raceForInstruction(inputs, local, cloud);
    const std::optional<MacDictationWinner> winner = co_await std::move(race);
    // raceForInstruction has already shown the error, kept the recording or noticed a
    // cancellation, so nothing is left to report.
    if (!winner) {
        co_return;
    }
    // One transcript is enough: the slower side is stopped before the edit request begins.
    local.cancel();
    if (cloud) {
        cloud->cancel();
    }
    hudState = DictationHUDState::cloudProcessing();

    const std::string instruction = instructionOf(*winner);
    if (!hasText(instruction)) {
        auto silence = nothingHeard();
        co_await std::move(silence);
        co_return;
    }
    std::string edited;
    std::optional<std::string> failure;
    try {
        // The caller must have captured a selection: it is dereferenced without a check.
        auto edit = env_.cloud.editText(*inputs.selection, instruction);
        edited = co_await std::move(edit);
    } catch (...) {
        failure = UserFacingError::describe(std::current_exception(), log_, "[Dictation] Edit");
    }
    // A cancelled edit can also arrive as an exception and fill `failure`; leaving here keeps a
    // cancelled dictation from showing an error or pasting.
    if (platform::isCancelled()) {
        co_return;
    }
    // Pasting a blank rewrite would delete the user's selection.
    if (!failure && !hasText(edited)) {
        log_.notice("[Dictation] Edit failed: %{public}s", blankRewriteReason);
        failure = std::string(blankRewriteReason);
    }
    if (failure) {
        auto shown = showProcessingError(std::string(editFailedPrefix) + *failure);
        co_await std::move(shown);
        co_return;
    }
    auto paste = pasteAndShow(edited, std::nullopt, false, std::nullopt);
    if (co_await std::move(paste)) {
        // Only the instruction's length is logged, not its words, and only when the paste reports
        // success.
        log_.info("[Dictation] Edit applied: instruction length=%{public}ld",
                  static_cast<long>(platform::Text::graphemeCount(instruction)));
    }
}

// Returns the first transcript to arrive, or nothing once the outcome has been dealt with here. A
// 5 s recording gives the on-device side 30 s and the cloud 8 s; a 60 s one gives them 60 s and 48
// s.
platform::Task<std::optional<MacDictationWinner>>
DictationManager::raceForInstruction(const ProcessingInputs& inputs, platform::TaskHandle<MacLocalPipelineResult> local,
                                     std::optional<platform::TaskHandle<MacCloudPipelineResult>> cloud)
{
    const double audioSeconds = DictationTiming::audioSeconds(inputs.samples.size());
    const double bound = DictationTiming::localTimeoutSeconds(audioSeconds);
    // The count must match the racers started below: two with a cloud task, one without.
    auto race = std::make_shared<InstructionRace>(cloud ? 2 : 1);
    // Shared, because the racer runs as its own task and may outlive this coroutine's frame.
    auto overran = std::make_shared<bool>(false);
    auto localRun = platform::spawn(
        env_.mainExecutor,
        retaining(shared_from_this(), localRacer(race, localWithinBound(std::move(local), bound, bound), overran)),
        env_.clock);
    registerSubTask([localRun] { localRun.cancel(); });
    if (cloud) {
        auto cloudRun = platform::spawn(
            env_.mainExecutor, cloudRacer(race, *cloud, DictationTiming::cloudTimeoutSeconds(audioSeconds)), env_.clock);
        registerSubTask([cloudRun] { cloudRun.cancel(); });
    }

    std::optional<MacDictationWinner> winner;
    std::exception_ptr error;
    try {
        auto first = race->waitForFirstSuccess();
        winner = co_await std::move(first);
    } catch (...) {
        error = std::current_exception();
    }
    // Tested before the error, so a cancelled dictation neither shows a message nor stores a
    // recording.
    if (platform::isCancelled()) {
        co_return std::nullopt;
    }
    if (error) {
        std::string message = platform::describe(error);
        // A missing model gets a message that fits the situation: online, the cloud has failed as
        // well; offline, there was no other way to transcribe.
        if (DictationErrors::isModelNotLoaded(error)) {
            message = std::string(inputs.isOnline ? noLocalModelCloudFailedMessage : unavailableMessage);
        }
        // The flag decides rather than `error`, which may be the cloud's failure when both sides
        // lost.
        if (*overran) {
            // A hung engine heard the instruction: its recording is kept rather than lost.
            auto kept = keepUntranscribed(inputs.samples, inputs.audioDurationMs,
                                          "voice edit; " + platform::describe(error), std::move(message));
            co_await std::move(kept);
            co_return std::nullopt;
        }
        auto shown = showProcessingError(std::move(message));
        co_await std::move(shown);
        co_return std::nullopt;
    }
    co_return winner;
}

} // namespace tarnwell
