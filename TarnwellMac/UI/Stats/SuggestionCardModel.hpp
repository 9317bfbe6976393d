#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Weekly/PromptPayload.hpp"
#include "TarnwellCore/Weekly/TermPayload.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

namespace tarnwell {

// One weekly suggestion as a card in the terms dictionary: its decoded payload and the accept and
// reject decisions. Accepting a term sends the configuration version the manager holds; when the
// service reports a conflict the configuration is fetched once and the accept sent once more.
// Lives on the main executor; decisions keep the model alive until they end.
class SuggestionCardModel : public std::enable_shared_from_this<SuggestionCardModel> {
public:
    static constexpr std::string_view notFoundText = "This suggestion no longer exists.";
    static constexpr std::string_view rejectConflictText = "Config changed on another device.";
    static constexpr std::string_view acceptConflictText = "Config changed on another device — refresh and try again.";
    static constexpr std::string_view unparsedText = "Could not parse suggestion data.";
    static constexpr std::string_view termEffectText =
        "Accept — adds this term to Terms Dictionary (above). Normalization will use it in future transcriptions.";
    static constexpr std::string_view promptEffectText =
        "Normalization prompt edit. The diff editor is not ready yet — press Reject to dismiss the card; the edit "
        "can be applied in a future version.";

    // `serviceBaseURL` is where the retry after a conflict fetches the configuration from;
    // `onConfigChanged` (may be empty) runs after a successful accept.
    static std::shared_ptr<SuggestionCardModel> make(WeeklySuggestion suggestion,
                                                     std::shared_ptr<WeeklyReportSource> service,
                                                     PromptConfigManager& configs, std::string serviceBaseURL,
                                                     std::function<void()> onConfigChanged);

    platform::Published<bool> isBusy{false};
    platform::Published<std::optional<std::string>> errorMessage;

    const WeeklySuggestion& suggestion() const { return suggestion_; }
    // The payload as the document of the suggestion's own kind; absent when it does not decode.
    std::optional<TermPayload> decodedTerm() const { return TermPayload::of(suggestion_); }
    std::optional<PromptPayload> decodedPrompt() const { return PromptPayload::of(suggestion_); }
    // How many example dictations the payload names; 0 when it does not decode.
    std::size_t exampleCount() const;
    bool canAccept() const;

    // Both do nothing while a decision is in flight. Outcomes: ok refreshes the weekly report (and,
    // for accept, then calls onConfigChanged); notFound sets notFoundText; conflict sets
    // rejectConflictText, or acceptConflictText when the accept's retry conflicts again. While the
    // account's identity cannot be read nothing is sent and the keyring's text is set.
    platform::Task<void> accept();
    platform::Task<void> reject();

private:
    SuggestionCardModel(WeeklySuggestion suggestion, std::shared_ptr<WeeklyReportSource> service,
                        PromptConfigManager& configs, std::string serviceBaseURL,
                        std::function<void()> onConfigChanged);

    static platform::Task<void> runAccept(std::shared_ptr<SuggestionCardModel> self);
    static platform::Task<void> runReject(std::shared_ptr<SuggestionCardModel> self);
    // Fetches the configuration through a client with the routing's identity (or no token).
    platform::Task<void> refreshConfig();

    // Drops a shown error text (none written when there is none).
    void clearError();

    WeeklySuggestion suggestion_;
    std::shared_ptr<WeeklyReportSource> service_;
    PromptConfigManager& configs_;
    std::string serviceBaseURL_;
    std::function<void()> onConfigChanged_;
};

} // namespace tarnwell
