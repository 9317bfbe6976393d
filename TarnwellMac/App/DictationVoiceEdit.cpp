// The dictation controller's voice edit: the spoken instruction rewrites the selected text.
#include "TarnwellMac/App/DictationManager.hpp"

#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/DictationErrors.hpp"
#include "TarnwellMac/App/DictationTiming.hpp"
#include "TarnwellMacDictation/MacDictationRace.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

namespace tarnwell {

namespace {

using InstructionRace = MacDictationRace<MacDictationWinner>;

platform::Task<void> localRacer(std::shared_ptr<InstructionRace> race,
                                platform::TaskHandle<MacLocalPipelineResult> local)
{
    try {
        auto value = local.value();
        MacLocalPipelineResult result = co_await std::move(value);
        race->succeed(MacDictationWinner(std::move(result)));
    } catch (...) {
        race->fail(std::current_exception());
    }
}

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

std::string instructionOf(const MacDictationWinner& winner)
{
    if (const auto* local = std::get_if<MacLocalPipelineResult>(&winner)) {
        return local->text;
    }
    return std::get<MacCloudPipelineResult>(winner).normalized;
}

} // namespace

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
    if (!winner) {
        co_return;
    }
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
    std::exception_ptr error;
    try {
        auto edit = env_.cloud.editText(*inputs.selection, instruction);
        edited = co_await std::move(edit);
    } catch (...) {
        error = std::current_exception();
    }
    if (platform::isCancelled()) {
        co_return;
    }
    if (error) {
        auto shown = showProcessingError("Edit failed: " + platform::describe(error));
        co_await std::move(shown);
        co_return;
    }
    auto paste = pasteAndShow(edited, std::nullopt, false, std::nullopt);
    if (co_await std::move(paste)) {
        log_.info("[Dictation] Edit applied: instruction length=%{public}ld",
                  static_cast<long>(platform::Text::graphemeCount(instruction)));
    }
}

platform::Task<std::optional<MacDictationWinner>>
DictationManager::raceForInstruction(const ProcessingInputs& inputs, platform::TaskHandle<MacLocalPipelineResult> local,
                                     std::optional<platform::TaskHandle<MacCloudPipelineResult>> cloud)
{
    auto race = std::make_shared<InstructionRace>(cloud ? 2 : 1);
    auto localRun = platform::spawn(env_.mainExecutor, localRacer(race, std::move(local)), env_.clock);
    registerSubTask([localRun] { localRun.cancel(); });
    if (cloud) {
        auto cloudRun = platform::spawn(
            env_.mainExecutor,
            cloudRacer(race, *cloud,
                       DictationTiming::cloudTimeoutSeconds(DictationTiming::audioSeconds(inputs.samples.size()))),
            env_.clock);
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
    if (platform::isCancelled()) {
        co_return std::nullopt;
    }
    if (error) {
        std::string message = platform::describe(error);
        if (DictationErrors::isModelNotLoaded(error)) {
            message = std::string(inputs.isOnline ? noLocalModelCloudFailedMessage : unavailableMessage);
        }
        auto shown = showProcessingError(std::move(message));
        co_await std::move(shown);
        co_return std::nullopt;
    }
    co_return winner;
}

} // namespace tarnwell
