/*
 * Holds the state behind the vocabulary screen and the tasks that move it between the service, the
 * configuration manager and the local draft. Loading takes the manager's configuration, saving
 * sends the prompts and terms with the version they were based on, and accepting a suggestion
 * fetches the terms again. Wherever terms arrive from outside, the draft is merged in, so unsaved
 * additions stay on the screen. The current version links these steps: without one, a save
 * downloads instead of sending. Long tasks hold a shared pointer to the model, so it must be
 * created through make.
 */
#include "TarnwellMac/UI/Stats/VocabularyViewModel.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellCore/Sync/APIError.hpp"
#include "TarnwellCore/Sync/PromptConfigUpdate.hpp"
#include "TarnwellCore/Sync/UserFacingError.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"
#include "TarnwellMac/UI/Stats/BusyScope.hpp"

namespace tarnwell {
namespace {

// The models for `suggestions` in order: a listed suggestion keeps the model it had, models of
// suggestions no longer listed are dropped.
template <class Model, class Make>
std::vector<std::shared_ptr<Model>> modelsById(std::map<std::string, std::shared_ptr<Model>>& cache,
                                               const std::vector<WeeklySuggestion>& suggestions, Make make)
{
    // With a cache of a and b and suggestions b and c, b's model is reused, c's is made, and a's
    // is released when the new map replaces the cache.
    std::map<std::string, std::shared_ptr<Model>> kept;
    std::vector<std::shared_ptr<Model>> models;
    for (const auto& suggestion : suggestions) {
        const auto found = cache.find(suggestion.id);
        auto model = found != cache.end() ? found->second : make(suggestion);
        // The map takes its copy before the move on the next line empties the local pointer.
        kept[suggestion.id] = model;
        models.push_back(std::move(model));
    }
    cache = std::move(kept);
    return models;
}

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string keyringLockedStatus()
{
    return std::string(VocabularyViewModel::errorPrefix) + std::string(IdentityUnavailableError::message);
}

} // namespace

std::shared_ptr<VocabularyViewModel> VocabularyViewModel::make(Environment environment)
{
    // loadConfig, save and the accept refresh call shared_from_this, which throws unless a
    // shared_ptr already owns the object.
    return std::shared_ptr<VocabularyViewModel>(new VocabularyViewModel(std::move(environment)));
}

// The client is built from the serviceBaseURL_ member because the environment's string has been
// moved from by then; this needs serviceBaseURL_ to be declared before apiClient_ in the class.
VocabularyViewModel::VocabularyViewModel(Environment environment)
    : configs_(environment.configs),
      serviceBaseURL_(std::move(environment.serviceBaseURL)),
      apiClient_(serviceBaseURL_, std::string()),
      weekly_(std::move(environment.weekly)),
      mainExecutor_(environment.mainExecutor),
      clock_(environment.clock),
      draft_(std::move(environment.draftFile)),
      identity_(std::move(environment.accountIdentityReadable)),
      identityObservation_(environment.notifications.addObserver(
          std::string(AppNotifications::accountIdentityDidBecomeReadable), environment.mainExecutor,
          [this](const platform::Notification&) { identityBecameReadable(); }))
{
}

std::vector<WeeklySuggestion> VocabularyViewModel::pendingSuggestions(SuggestionKind kind) const
{
    std::vector<WeeklySuggestion> pending;
    const auto& latest = weekly_->latest().get();
    // No report yet and a report without a suggestion list both count as nothing pending.
    if (!latest || !latest->suggestions) {
        return pending;
    }
    std::ranges::copy_if(*latest->suggestions, std::back_inserter(pending), [kind](const WeeklySuggestion& s) {
        return s.type == kind && s.status == SuggestionStatus::pending;
    });
    return pending;
}

std::vector<WeeklySuggestion> VocabularyViewModel::pendingTermSuggestions() const
{
    return pendingSuggestions(SuggestionKind::term);
}

std::vector<WeeklySuggestion> VocabularyViewModel::pendingPromptSuggestions() const
{
    return pendingSuggestions(SuggestionKind::prompt);
}

std::vector<std::shared_ptr<SuggestionCardModel>> VocabularyViewModel::termSuggestionCards()
{
    // The model keeps the cards in cards_, so a callback holding a shared pointer back to it could
    // form a cycle that frees neither. With the weak one, an accept that arrives after the model
    // is gone does nothing.
    const std::weak_ptr<VocabularyViewModel> weakSelf = weak_from_this();
    return modelsById(cards_, pendingTermSuggestions(), [&](const WeeklySuggestion& suggestion) {
        return SuggestionCardModel::make(suggestion, weekly_, configs_, serviceBaseURL_, [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->termAccepted();
            }
        });
    });
}

std::vector<std::shared_ptr<PromptSuggestionRowModel>> VocabularyViewModel::promptSuggestionRows()
{
    return modelsById(rows_, pendingPromptSuggestions(), [&](const WeeklySuggestion& suggestion) {
        return PromptSuggestionRowModel::make(suggestion, weekly_);
    });
}

bool VocabularyViewModel::showsTermSuggestions() const
{
    // Also true during a refresh with nothing pending, so that the area is there to show its
    // progress.
    return !pendingTermSuggestions().empty() || weekly_->isRefreshing().get();
}

bool VocabularyViewModel::showsSuggestionsLoading() const
{
    // Once a report is present, a later refresh leaves the present suggestions in view instead of
    // the loading state.
    return weekly_->isRefreshing().get() && !weekly_->latest().get();
}

std::vector<PromptConfig::Term> VocabularyViewModel::filteredTerms() const
{
    if (platform::Text::trimmingWhitespace(filterText.get()).empty()) {
        return terms.get();
    }
    // The trimming only decides whether a filter is in force: its spaces take part in the match.
    const std::string query = platform::Text::lowercased(filterText.get());
    std::vector<PromptConfig::Term> matching;
    // Either the term or its hint may contain the query, in any letter case: "api" finds "API
    // key", while "api " with a trailing space finds "API key" but not a term that is just "API".
    std::ranges::copy_if(terms.get(), std::back_inserter(matching), [&](const PromptConfig::Term& term) {
        return platform::Text::lowercased(term.term).find(query) != std::string::npos ||
               platform::Text::lowercased(term.hint).find(query) != std::string::npos;
    });
    return matching;
}

std::string VocabularyViewModel::trimmedNewTerm() const
{
    return platform::Text::trimmingWhitespace(newTerm.get());
}

bool VocabularyViewModel::isNewTermDuplicate() const
{
    const std::string trimmed = trimmedNewTerm();
    // Blank input is never a duplicate. Otherwise spaces at the ends and letter case are ignored,
    // so "  qt " matches a listed "Qt".
    return !trimmed.empty() && std::ranges::any_of(terms.get(), [&](const PromptConfig::Term& term) {
        return platform::Text::equalsIgnoringCase(term.term, trimmed);
    });
}

std::string VocabularyViewModel::termsTitle() const
{
    return "Terms Dictionary (" + std::to_string(terms.get().size()) + ")";
}

std::string VocabularyViewModel::noMatchText() const
{
    return "No terms match " + inQuotes(filterText.get());
}

std::string VocabularyViewModel::duplicateText() const
{
    return inQuotes(trimmedNewTerm()) + " already in dictionary";
}

std::string VocabularyViewModel::addButtonTitle() const
{
    return "Add " + inQuotes(trimmedNewTerm());
}

bool VocabularyViewModel::isStatusFailure() const
{
    const auto& status = statusMessage.get();
    // The wording itself decides: a failure text that does not begin with "Error" is shown in
    // green by the view.
    return status && status->starts_with("Error");
}

// Changes just the two prompts on the screen; the terms and the version stay, and the service
// learns of it only through a later save.
void VocabularyViewModel::resetToDefaults()
{
    normalizationPrompt = std::string(PromptConfigManager::defaultNormalizationSystem);
    editPrompt = std::string(PromptConfigManager::defaultEditSystem);
}

void VocabularyViewModel::addTerm()
{
    std::string term = trimmedNewTerm();
    if (term.empty()) {
        return;
    }
    PromptConfig::Term added{.term = std::move(term), .hint = platform::Text::trimmingWhitespace(newHint.get())};
    // The draft gets a copy and is written before the list on the screen changes; the original is
    // still needed for the move below.
    draft_.add(added);
    auto updated = terms.get();
    updated.push_back(std::move(added));
    terms = std::move(updated);
    newTerm = std::string();
    newHint = std::string();
    statusMessage = std::nullopt;
}

// Matches the exact written form. A term that came from the service leaves only the screen's list
// here; the service drops it when a save sends the shorter list.
void VocabularyViewModel::removeTerm(const std::string& writtenForm)
{
    auto updated = terms.get();
    std::erase_if(updated, [&](const PromptConfig::Term& term) { return term.term == writtenForm; });
    terms = std::move(updated);
    draft_.remove(writtenForm);
}

// Overwrites both prompts on the screen, including unsaved edits, whereas unsaved terms survive
// through the merge with the draft.
void VocabularyViewModel::showConfig(const PromptConfig& config)
{
    currentVersion = config.version;
    normalizationPrompt = config.normalization_system;
    editPrompt = config.edit_system;
    terms = draft_.mergedInto(config.terms);
}

platform::Task<std::optional<PromptConfig>> VocabularyViewModel::fetchConfig()
{
    // When the identity does not open, the refresh is skipped and the manager's present
    // configuration is returned, which may be none at all.
    if (identity_.open()) {
        auto refresh = configs_.refresh(apiClient_);
        co_await std::move(refresh);
    }
    co_return configs_.currentConfig();
}

// Asks the service directly and returns the text of a failure, or nothing on success. On failure
// the screen and the version are left as they were.
platform::Task<std::optional<std::string>> VocabularyViewModel::showServiceConfig()
{
    std::optional<PromptConfig> downloaded;
    std::optional<std::string> failure;
    try {
        auto get = apiClient_.getPromptConfig();
        downloaded = co_await std::move(get);
    } catch (const platform::CancellationError&) {
        // Cancellation must pass through, or the general handler below would turn it into an error
        // text on the screen.
        throw;
    } catch (...) {
        failure = UserFacingError::describe(std::current_exception(), macAppLog(), "[Vocabulary] loading the prompts");
    }
    if (downloaded) {
        configs_.apply(*downloaded);
        showConfig(*downloaded);
    }
    co_return failure;
}

platform::Task<void> VocabularyViewModel::loadConfig()
{
    return runLoad(shared_from_this());
}

// Takes the shared pointer as a parameter so that the coroutine frame owns it and the model lives
// until the task ends. The member coroutines awaited inside hold just a plain this and rely on
// that.
platform::Task<void> VocabularyViewModel::runLoad(std::shared_ptr<VocabularyViewModel> self)
{
    auto fetch = self->fetchConfig();
    if (const auto config = co_await std::move(fetch)) {
        self->showConfig(*config);
    } else {
        // With no configuration at hand the screen shows the default prompts, and the cleared
        // version makes the next save fetch the service's configuration before anything can be
        // sent.
        self->resetToDefaults();
        self->currentVersion = std::nullopt;
        self->terms = self->draft_.mergedInto(self->terms.get());
    }
    // The order sets the priority: an unavailable identity is reported first, then terms still
    // waiting in the draft, and otherwise an old status is cleared.
    if (self->identity_.unavailable.get()) {
        self->statusMessage = keyringLockedStatus();
    } else if (!self->draft_.terms().empty()) {
        self->statusMessage = std::string(draftKeptText);
    } else {
        self->statusMessage = std::nullopt;
    }
    // Cleared before the weekly report is fetched, so the loading label does not stay up for that
    // second request.
    self->isLoading = false;
    auto weekly = self->weekly_->refreshLatest(false);
    co_await std::move(weekly);
}

platform::Task<void> VocabularyViewModel::save()
{
    return runSave(shared_from_this());
}

platform::Task<void> VocabularyViewModel::runSave(std::shared_ptr<VocabularyViewModel> self)
{
    // Nothing suspends between this check and the BusyScope below, so two saves run on the same
    // executor cannot both get past it.
    if (self->isSaving) {
        co_return;
    }
    if (!self->identity_.open()) {
        self->statusMessage = keyringLockedStatus();
        co_return;
    }
    const BusyScope saving(self->isSaving);
    self->statusMessage = std::nullopt;

    // The update needs an expected version, and there is none to give. This save therefore only
    // downloads and shows the service's configuration; the user has to save again to send
    // anything.
    if (!self->currentVersion.get()) {
        auto refresh = self->showServiceConfig();
        const auto failure = co_await std::move(refresh);
        self->statusMessage = failure ? std::string(errorPrefix) + *failure : std::string(refreshedText);
        co_return;
    }

    // Kept as sent, because the user may add terms while the request is under way. If A is sent
    // and B is added meanwhile, settle forgets A and B stays in the draft for the next save.
    const std::vector<PromptConfig::Term> sentTerms = self->terms.get();
    PromptConfigUpdate update{.normalization_system = self->normalizationPrompt.get(),
                              .edit_system = self->editPrompt.get(),
                              .terms = sentTerms,
                              .expected_version = *self->currentVersion.get(),
                              .resolved_suggestion_id = std::nullopt};
    std::optional<PromptConfig> saved;
    bool conflict = false;
    std::optional<std::string> failure;
    try {
        auto put = self->apiClient_.putPromptConfig(std::move(update));
        saved = co_await std::move(put);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const APIError& error) {
        conflict = error.kind() == APIError::Case::conflict;
        failure = error.what();
    } catch (...) {
        failure = UserFacingError::describe(std::current_exception(), macAppLog(), "[Vocabulary] saving to the cloud");
    }

    if (saved) {
        self->configs_.apply(*saved);
        self->draft_.settle(sentTerms);
        // The next save must name the version the service has just returned, or it would be based
        // on an outdated one.
        self->currentVersion = saved->version;
        self->lastSavedAt = self->clock_.wallNow();
        self->statusMessage = std::string(savedText);
    } else if (conflict) {
        // Someone else's change came first, so the service's configuration replaces the prompts on
        // the screen and the draft's terms are merged into it. Nothing is sent again by itself;
        // the next save carries the new version.
        auto refresh = self->showServiceConfig();
        const auto refreshFailure = co_await std::move(refresh);
        self->statusMessage =
            refreshFailure ? std::string(conflictRefreshFailedPrefix) + *refreshFailure : std::string(conflictText);
    } else {
        // Without a saved result or a conflict, one of the handlers above has set failure, so it
        // holds a value here.
        self->statusMessage = std::string(errorPrefix) + *failure;
    }
}

platform::Task<void> VocabularyViewModel::refreshAfterTermAccept()
{
    return runRefreshAfterAccept(shared_from_this());
}

platform::Task<void> VocabularyViewModel::runRefreshAfterAccept(std::shared_ptr<VocabularyViewModel> self)
{
    auto fetch = self->fetchConfig();
    if (const auto config = co_await std::move(fetch)) {
        // Takes over the terms and the version but not the prompts, so text being typed in the
        // editors is kept and the next save names the current version.
        self->terms = self->draft_.mergedInto(config->terms);
        self->currentVersion = config->version;
    }
}

std::shared_ptr<WeeklyReportSectionModel> VocabularyViewModel::makeWeeklySection() const
{
    return std::make_shared<WeeklyReportSectionModel>(weekly_, clock_);
}

void VocabularyViewModel::start(platform::Task<void> task)
{
    platform::spawnNamed("vocabulary.action", mainExecutor_, std::move(task), clock_);
}

void VocabularyViewModel::termAccepted()
{
    start(refreshAfterTermAccept());
}

// Only a screen that named the keyring has anything to load again; a save under way ends first.
void VocabularyViewModel::identityBecameReadable()
{
    // loadConfig would replace prompts edited on the screen, so it runs only when the identity had
    // been unavailable.
    if (identity_.unavailable.get() && !isSaving.get()) {
        start(loadConfig());
    }
}

} // namespace tarnwell
