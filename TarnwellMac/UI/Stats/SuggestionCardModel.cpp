/*
 * Turns a card's accept or reject decision into a request to the weekly report service, and the
 * outcome into published state the card can show. Both decisions follow one path: leave at once if
 * isBusy is set, hold it with a BusyScope, drop the previous error, await the service, then end
 * quietly or set errorMessage. Accepting adds a second attempt after a conflict.
 */
#include "TarnwellMac/UI/Stats/SuggestionCardModel.hpp"

#include <utility>

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellMac/UI/Stats/BusyScope.hpp"
#include "TarnwellMac/UI/Stats/SuggestionRejection.hpp"

namespace tarnwell {

std::shared_ptr<SuggestionCardModel> SuggestionCardModel::make(WeeklySuggestion suggestion,
                                                               std::shared_ptr<WeeklyReportSource> service,
                                                               PromptConfigManager& configs, std::string serviceBaseURL,
                                                               std::function<void()> onConfigChanged)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SuggestionCardModel>(new SuggestionCardModel(
        std::move(suggestion), std::move(service), configs, std::move(serviceBaseURL), std::move(onConfigChanged)));
}

SuggestionCardModel::SuggestionCardModel(WeeklySuggestion suggestion, std::shared_ptr<WeeklyReportSource> service,
                                         PromptConfigManager& configs, std::string serviceBaseURL,
                                         std::function<void()> onConfigChanged)
    : suggestion_(std::move(suggestion)),
      service_(std::move(service)),
      configs_(configs),
      serviceBaseURL_(std::move(serviceBaseURL)),
      onConfigChanged_(std::move(onConfigChanged))
{
}

std::size_t SuggestionCardModel::exampleCount() const
{
    // The term reading is tried first, and the prompt reading only when it fails.
    if (const auto term = decodedTerm()) {
        return term->exampleRecordIds.size();
    }
    if (const auto prompt = decodedPrompt()) {
        return prompt->exampleRecordIds.size();
    }
    return 0;
}

bool SuggestionCardModel::canAccept() const
{
    return suggestion_.type == SuggestionKind::term;
}

platform::Task<void> SuggestionCardModel::accept()
{
    // shared_from_this() needs an owning shared_ptr, which make() guarantees. Passed as a
    // parameter, the pointer is kept in the coroutine frame; a member coroutine would hold only a
    // bare `this` across its suspensions.
    return runAccept(shared_from_this());
}

platform::Task<void> SuggestionCardModel::reject()
{
    return runReject(shared_from_this());
}

platform::Task<void> SuggestionCardModel::refreshConfig()
{
    const auto routing = AIProxyRouting::config();
    // The client is a local of this coroutine, so it lives until the awaited refresh has ended.
    // The model itself is held by runAccept's `self`.
    const APIClient client(serviceBaseURL_, routing ? routing->bearerUUID : std::string());
    auto refresh = configs_.refresh(client);
    co_await std::move(refresh);
}

platform::Task<void> SuggestionCardModel::runAccept(std::shared_ptr<SuggestionCardModel> self)
{
    // Nothing suspends between this test and the BusyScope below, so on the one executor two
    // presses cannot both get through.
    if (self->isBusy) {
        co_return;
    }
    const BusyScope busy(self->isBusy);
    self->clearError();

    auto first = self->service_->accept(self->suggestion_, self->configs_.currentVersion());
    auto result = co_await std::move(first);
    // Nothing was sent: the configuration is not asked for either.
    if (self->service_->identityUnavailable().get()) {
        self->errorMessage = std::string(IdentityUnavailableError::message);
        co_return;
    }
    if (result.kind == SuggestionPatchResult::Kind::conflict) {
        auto refresh = self->refreshConfig();
        co_await std::move(refresh);
        // currentVersion() is read again after the refresh. If 7 was refused and the refresh
        // brought 8, the retry sends 8. A second conflict falls through to the switch and is
        // reported.
        auto retry = self->service_->accept(self->suggestion_, self->configs_.currentVersion());
        result = co_await std::move(retry);
    }

    switch (result.kind) {
    case SuggestionPatchResult::Kind::ok: {
        // The report is refreshed before the callback runs, and isBusy stays held through both.
        auto refresh = self->service_->refreshLatest(false);
        co_await std::move(refresh);
        if (self->onConfigChanged_) {
            self->onConfigChanged_();
        }
        break;
    }
    case SuggestionPatchResult::Kind::notFound:
        self->errorMessage = std::string(notFoundText);
        break;
    case SuggestionPatchResult::Kind::conflict:
        self->errorMessage = std::string(acceptConflictText);
        break;
    }
}

platform::Task<void> SuggestionCardModel::runReject(std::shared_ptr<SuggestionCardModel> self)
{
    if (self->isBusy) {
        co_return;
    }
    const BusyScope busy(self->isBusy);
    self->clearError();

    auto rejecting = rejectSuggestion(self->service_, self->suggestion_, notFoundText, rejectConflictText);
    // An empty result means success and leaves the error cleared.
    if (auto error = co_await std::move(rejecting)) {
        self->errorMessage = std::move(*error);
    }
}

void SuggestionCardModel::clearError()
{
    if (errorMessage.get()) {
        errorMessage.set(std::optional<std::string>());
    }
}

} // namespace tarnwell
