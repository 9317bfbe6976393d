#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Weekly/PromptPayload.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

namespace tarnwell {

// One pending prompt suggestion under the prompt editors: the proposed text to copy, and a
// dismissal that records the suggestion as rejected. It never applies the suggestion itself.
// Lives on the main executor; a dismissal keeps the model alive until it ends.
class PromptSuggestionRowModel : public std::enable_shared_from_this<PromptSuggestionRowModel> {
public:
    static constexpr std::string_view notFoundText = "Suggestion no longer exists.";
    static constexpr std::string_view conflictText = "Config changed on another device.";

    // The payload's parts the row shows; a snippet or reason counts only when not empty.
    struct Shown {
        std::optional<std::string> currentSnippet;
        std::string suggestedSnippet;
        std::optional<std::string> reason;
        // "Replace with:" under a current snippet, else "Add:".
        std::string_view suggestedLabel;
    };

    static std::shared_ptr<PromptSuggestionRowModel> make(WeeklySuggestion suggestion,
                                                          std::shared_ptr<WeeklyReportSource> service);

    platform::Published<bool> isBusy{false};
    platform::Published<std::optional<std::string>> errorMessage;

    const WeeklySuggestion& suggestion() const { return suggestion_; }
    // Absent when the payload does not decode: the row then shows the raw payload.
    std::optional<Shown> shown() const { return shownOf(suggestion_); }
    // The same for any prompt suggestion (the suggestion card shows it alike).
    static std::optional<Shown> shownOf(const WeeklySuggestion& suggestion);

    // Replaces the pasteboard's contents by the suggested snippet; does nothing when the payload
    // does not decode.
    void copy(platform::Pasteboard& pasteboard) const;
    // Does nothing while a dismissal is in flight. ok: refreshes the weekly report; notFound and
    // conflict: their texts, and the report is not refreshed.
    platform::Task<void> dismiss();

private:
    PromptSuggestionRowModel(WeeklySuggestion suggestion, std::shared_ptr<WeeklyReportSource> service);
    static platform::Task<void> runDismiss(std::shared_ptr<PromptSuggestionRowModel> self);

    // Drops a shown error text (none written when there is none).
    void clearError();

    WeeklySuggestion suggestion_;
    std::shared_ptr<WeeklyReportSource> service_;
};

} // namespace tarnwell
