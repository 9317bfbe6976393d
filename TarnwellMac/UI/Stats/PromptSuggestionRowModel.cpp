/*
 * Decodes a prompt suggestion for display and copying, and runs its dismissal as a coroutine. The
 * payload is decoded on each request and no decoded form is stored. A dismissal holds isBusy,
 * drops the previous error, waits for rejectSuggestion() and publishes the error text if one comes
 * back.
 */
#include "TarnwellMac/UI/Stats/PromptSuggestionRowModel.hpp"

#include <utility>

#include "TarnwellMac/UI/Stats/BusyScope.hpp"
#include "TarnwellMac/UI/Stats/SuggestionRejection.hpp"

namespace tarnwell {
namespace {

// Treats an empty string like a missing one, so callers need to test only whether the optional has
// a value.
std::optional<std::string> presentText(const std::optional<std::string>& text)
{
    return text && !text->empty() ? text : std::nullopt;
}

} // namespace

std::shared_ptr<PromptSuggestionRowModel> PromptSuggestionRowModel::make(WeeklySuggestion suggestion,
                                                                         std::shared_ptr<WeeklyReportSource> service)
{
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<PromptSuggestionRowModel>(
        new PromptSuggestionRowModel(std::move(suggestion), std::move(service)));
}

PromptSuggestionRowModel::PromptSuggestionRowModel(WeeklySuggestion suggestion,
                                                   std::shared_ptr<WeeklyReportSource> service)
    : suggestion_(std::move(suggestion)), service_(std::move(service))
{
}

std::optional<PromptSuggestionRowModel::Shown> PromptSuggestionRowModel::shownOf(const WeeklySuggestion& suggestion)
{
    const auto payload = PromptPayload::of(suggestion);
    if (!payload) {
        return std::nullopt;
    }
    auto current = presentText(payload->currentSnippet);
    // A current snippet "Be brief." gives "Replace with:", while an empty or missing one gives
    // "Add:". The view refers to a string literal, so it stays valid in the returned Shown.
    const std::string_view label = current ? "Replace with:" : "Add:";
    return Shown{.currentSnippet = std::move(current),
                 .suggestedSnippet = payload->suggestedSnippet,
                 .reason = presentText(payload->reason),
                 .suggestedLabel = label};
}

void PromptSuggestionRowModel::copy(platform::Pasteboard& pasteboard) const
{
    if (const auto payload = PromptPayload::of(suggestion_)) {
        pasteboard.setString(payload->suggestedSnippet);
    }
}

platform::Task<void> PromptSuggestionRowModel::dismiss()
{
    // shared_from_this() needs a model already owned by a shared_ptr, which make() ensures.
    return runDismiss(shared_from_this());
}

platform::Task<void> PromptSuggestionRowModel::runDismiss(std::shared_ptr<PromptSuggestionRowModel> self)
{
    // No co_await lies between this test and the BusyScope, so two dismissals on the main executor
    // cannot both pass it.
    if (self->isBusy) {
        co_return;
    }
    const BusyScope busy(self->isBusy);
    self->clearError();

    auto rejecting = rejectSuggestion(self->service_, self->suggestion_, notFoundText, conflictText);
    if (auto error = co_await std::move(rejecting)) {
        self->errorMessage = std::move(*error);
    }
}

void PromptSuggestionRowModel::clearError()
{
    if (errorMessage.get()) {
        errorMessage.set(std::optional<std::string>());
    }
}

} // namespace tarnwell
