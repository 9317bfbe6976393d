#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/AccountIdentityGate.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellCore/Sync/PromptConfig.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Weekly/WeeklySuggestion.hpp"
#include "TarnwellMac/UI/Stats/PromptSuggestionRowModel.hpp"
#include "TarnwellMac/UI/Stats/SuggestionCardModel.hpp"
#include "TarnwellMac/UI/Stats/VocabularyDraft.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSectionModel.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

namespace tarnwell {

// The Vocabulary screen: the account's prompts and vocabulary terms as the user edits them, saved
// whole to the service with the version they were loaded at, plus the weekly report's pending
// suggestions. Edits stay here until a save; the service refuses a save when another device saved
// in between, and the screen then shows the service's configuration instead. Terms the user added
// are kept in a local draft until a save brings them to the service: whatever replaces the
// screen's terms (a load, a refresh, a conflict, a restart) gets them appended again.
//
// Every request needs the account's identity: while it cannot be read (the keyring is locked)
// nothing is sent and the status names the keyring; once the application says it became readable,
// a screen that named it loads again.
//
// Lives on the main executor: every field is written there, every action is a task run there.
// Actions keep the model alive until they end.
class VocabularyViewModel : public std::enable_shared_from_this<VocabularyViewModel> {
public:
    static constexpr std::string_view savedText = "Saved ✓";
    static constexpr std::string_view refreshedText = "Refreshed — please tap Save again";
    static constexpr std::string_view conflictText = "Error: Config changed on another device — refreshed";
    static constexpr std::string_view errorPrefix = "Error: ";
    static constexpr std::string_view emptyTermsText = "No terms yet. Add one above.";
    static constexpr std::string_view conflictRefreshFailedPrefix =
        "Error: Config changed on another device — refresh failed: ";
    static constexpr std::string_view draftKeptText = "Unsaved terms kept on this computer — tap Save to Cloud";

    struct Environment {
        PromptConfigManager& configs;
        // The service's own API: the screen's client (with no token of its own) and the one a
        // suggestion card fetches the configuration from after a conflict.
        std::string serviceBaseURL;
        std::shared_ptr<WeeklyReportSource> weekly;
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        // Whether the account's identity can be read now.
        std::function<bool()> accountIdentityReadable;
        // Where the application says that the account's identity became readable.
        platform::NotificationCenter& notifications;
        // Where the terms added since the last save wait for it (see VocabularyDraft).
        std::filesystem::path draftFile = VocabularyDraft::defaultFile();
    };

    // Throws std::invalid_argument when serviceBaseURL is not an absolute URL.
    static std::shared_ptr<VocabularyViewModel> make(Environment environment);

    platform::Published<std::string> normalizationPrompt;
    platform::Published<std::string> editPrompt;
    platform::Published<std::vector<PromptConfig::Term>> terms;
    platform::Published<std::string> newTerm;
    platform::Published<std::string> newHint;
    platform::Published<std::string> filterText;
    platform::Published<bool> isSaving{false};
    // True until the first load has finished; never true again.
    platform::Published<bool> isLoading{true};
    platform::Published<std::optional<std::string>> statusMessage;
    platform::Published<std::optional<platform::Clock::WallTimePoint>> lastSavedAt;
    // The version the next save expects the service to hold.
    platform::Published<std::optional<std::int64_t>> currentVersion;

    WeeklyReportSource& weekly() { return *weekly_; }
    // The weekly report card's model over this screen's weekly service.
    std::shared_ptr<WeeklyReportSectionModel> makeWeeklySection() const;
    // Starts an action's task on the main executor; its outcome is written back there.
    void start(platform::Task<void> task);

    // Pending suggestions of the latest weekly report, in its order.
    std::vector<WeeklySuggestion> pendingTermSuggestions() const;
    std::vector<WeeklySuggestion> pendingPromptSuggestions() const;
    // One card per pending term suggestion (one row per pending prompt suggestion); a suggestion
    // keeps its model, and so its busy flag and error text, for as long as it stays listed.
    std::vector<std::shared_ptr<SuggestionCardModel>> termSuggestionCards();
    std::vector<std::shared_ptr<PromptSuggestionRowModel>> promptSuggestionRows();
    // The terms suggestion block shows while there are pending term suggestions or the report is
    // being refreshed; its "Loading suggestions…" line only while no report has been loaded yet.
    bool showsTermSuggestions() const;
    bool showsSuggestionsLoading() const;

    // The terms the filter lets through: all of them while the trimmed filter is empty, else those
    // whose written form or hint contains the untrimmed filter, ignoring case.
    std::vector<PromptConfig::Term> filteredTerms() const;
    // `newTerm` trimmed of spaces and tabs (line breaks stay).
    std::string trimmedNewTerm() const;
    // The trimmed new term is not empty and equals an existing written form ignoring case.
    bool isNewTermDuplicate() const;
    std::string termsTitle() const;
    std::string noMatchText() const;
    std::string duplicateText() const;
    std::string addButtonTitle() const;
    // The status text is a failure (red) rather than a success (green).
    bool isStatusFailure() const;

    // Refreshes the manager's configuration from the service and shows it (the built-in prompts
    // when none is held) with the draft's terms, ends the loading state (with draftKeptText while
    // the draft holds terms, else no status), then refreshes the weekly report. Without the identity the manager
    // is not refreshed and the status is errorPrefix with IdentityUnavailableError::message.
    // Never throws bar cancellation.
    platform::Task<void> loadConfig();
    // Does nothing while a save is in flight. Without the identity: sends nothing and shows
    // errorPrefix with IdentityUnavailableError::message. Without a known version: downloads the service's
    // configuration, puts it in force and shows it with refreshedText; a failed download shows
    // errorPrefix and its description and changes nothing else. Else sends everything with that
    // version: success keeps the edits, puts the answer in force, settles the draft and shows
    // savedText; a conflict downloads the service's configuration and shows it instead of the edits
    // with conflictText (the draft's terms stay; a failed download keeps the edits and shows
    // conflictRefreshFailedPrefix with its description); any
    // other error shows errorPrefix and its description and changes nothing else.
    platform::Task<void> save();
    // The built-in prompts in the editors; nothing else changes and nothing is sent.
    void resetToDefaults();
    // Appends the trimmed term with its trimmed hint, to the screen and the draft, and clears the
    // add row and the status text; nothing when the trimmed term is empty. Duplicates are kept out
    // by the disabled button.
    void addTerm();
    // Removes every term with exactly this written form, from the draft too; nothing is sent.
    void removeTerm(const std::string& writtenForm);
    // After a suggestion changed the service's configuration: its terms and version replace the
    // screen's (the prompts, the add row and the status stay); nothing without the identity.
    platform::Task<void> refreshAfterTermAccept();

private:
    explicit VocabularyViewModel(Environment environment);

    static platform::Task<void> runLoad(std::shared_ptr<VocabularyViewModel> self);
    static platform::Task<void> runSave(std::shared_ptr<VocabularyViewModel> self);
    static platform::Task<void> runRefreshAfterAccept(std::shared_ptr<VocabularyViewModel> self);
    // Refreshes the manager through the screen's client; the configuration it then holds.
    platform::Task<std::optional<PromptConfig>> fetchConfig();
    // Downloads the service's configuration, puts it in force and shows it; the failure's
    // description when the download fails (the screen is then left as it was).
    platform::Task<std::optional<std::string>> showServiceConfig();
    // The service's configuration replaces everything the editors show; the draft's terms follow
    // its terms.
    void showConfig(const PromptConfig& config);
    std::vector<WeeklySuggestion> pendingSuggestions(SuggestionKind kind) const;
    void termAccepted();
    void identityBecameReadable();

    PromptConfigManager& configs_;
    std::string serviceBaseURL_;
    APIClient apiClient_;
    std::shared_ptr<WeeklyReportSource> weekly_;
    platform::Executor& mainExecutor_;
    platform::Clock& clock_;
    VocabularyDraft draft_;
    AccountIdentityGate identity_;
    std::map<std::string, std::shared_ptr<SuggestionCardModel>> cards_;
    std::map<std::string, std::shared_ptr<PromptSuggestionRowModel>> rows_;
    platform::NotificationCenter::Observation identityObservation_;
};

} // namespace tarnwell
