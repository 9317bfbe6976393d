/*
 * Keeps the History list, its search and the selected record's detail in step while loads and
 * scans run on a pool. A load or filter is a coroutine started on the main executor that hands its
 * work to the pool, awaits it, then checks that the result is still current before publishing it
 * through show. That method is the common end of both paths: it starts another filter if the
 * search text has moved on, then refreshes the detail. The coroutines hold the model weakly, so
 * they do not keep it alive.
 */
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"

#include "Platform/Foundation/Console.hpp"
#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <algorithm>
#include <exception>

namespace tarnwell {

std::shared_ptr<HistoryViewModel> HistoryViewModel::make(Environment environment)
{
    return std::make_shared<HistoryViewModel>(Token{}, std::move(environment));
}

HistoryViewModel::HistoryViewModel(Token, Environment environment) : env_(std::move(environment)) {}

HistoryViewModel::~HistoryViewModel()
{
    for (const auto& task : {loadTask_, filterTask_}) {
        if (task) {
            task->cancel();
        }
    }
}

void HistoryViewModel::appear()
{
    std::weak_ptr<HistoryViewModel> weak = weak_from_this();
    const auto reload = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) {
            self->loadRecords();
        }
    };
    recordsObservation_ = env_.notifications.addObserver(std::string(AppNotifications::recordsDidChange),
                                                         env_.mainExecutor, reload);
    copiesObservation_ = env_.notifications.addObserver(std::string(RecordPurgeQueue::purgeDidEnd),
                                                        env_.mainExecutor, reload);
    loadRecords();
}

void HistoryViewModel::loadRecords()
{
    // Cancelling may come too late for a load that has already read its records; the generation
    // number catches that one.
    if (loadTask_) {
        loadTask_->cancel();
    }
    // The pool's work never sees the queue, which may go before that work ends.
    auto task =
        load(weak_from_this(), env_.db, env_.pool, env_.purges.endedCount(), searchText.get(), ++loadGeneration_);
    loadTask_ = platform::spawn(env_.mainExecutor, std::move(task));
}

// Static, with the model weak and the other inputs passed in, so that nothing touches the model
// while the pool works; it may be destroyed meanwhile.
platform::Task<void> HistoryViewModel::load(std::weak_ptr<HistoryViewModel> weak, std::shared_ptr<DatabaseManager> db,
                                            platform::Executor& pool, std::uint64_t purgesEnded, std::string text,
                                            std::uint64_t generation)
{
    std::optional<Loaded> loaded;
    std::string failure;
    try {
        auto work = platform::runBlocking(pool, [db, text] {
            std::vector<std::string> purgesDue = db->recordsWithPurgesDue();
            return Loaded{
                HistoryList::filter(std::make_shared<const HistorySnapshot>(HistorySnapshot::load(*db)), text),
                std::move(purgesDue)};
        });
        loaded = co_await std::move(work);
    } catch (const platform::CancellationError&) {
        // Leaves isLoading alone: this class cancels a load only for a newer one, which clears the
        // flag itself, or on destruction.
        co_return;
    } catch (...) {
        failure = platform::describe(std::current_exception());
    }
    const auto self = weak.lock();
    // Loads 1 and 2 started in turn leave loadGeneration_ at 2, so load 1 ends here even if it
    // finishes last.
    if (!self || generation != self->loadGeneration_) {
        co_return;
    }
    if (loaded) {
        self->showCopyLeft(loaded->purgesDue, purgesEnded);
        self->show(std::move(loaded->list));
    } else {
        platform::Console::write("[History] Load error: " + failure);
    }
    self->isLoading = false;
}

void HistoryViewModel::showCopyLeft(const std::vector<std::string>& purgesDue, std::uint64_t purgesEnded)
{
    // A purge that ended during the load may have been noted as it read and gone by now: its own
    // reload tells.
    if (env_.purges.endedCount() != purgesEnded) {
        return;
    }
    // A purge pending now was pending, or not yet noted, as the load read: none ended meanwhile.
    const bool left = std::any_of(purgesDue.begin(), purgesDue.end(),
                                  [&](const std::string& id) { return !env_.purges.pending(id); });
    copyLeftMessage = left ? std::optional<std::string>(copyLeftText) : std::nullopt;
}

void HistoryViewModel::setSearchText(std::string text)
{
    searchText = std::move(text);
    // The empty text needs no scan, so the full list is shown at once; a filter still running is
    // dropped later because its text no longer matches.
    if (searchText.get().empty()) {
        show(HistoryList::filter(list.get().snapshot(), ""));
    } else {
        startFilter();
    }
}

void HistoryViewModel::startFilter()
{
    if (filterTask_) {
        filterTask_->cancel();
    }
    auto task = refilter(weak_from_this(), list.get().snapshot(), env_.pool, searchText.get());
    filterTask_ = platform::spawn(env_.mainExecutor, std::move(task));
}

platform::Task<void> HistoryViewModel::refilter(std::weak_ptr<HistoryViewModel> weak,
                                                std::shared_ptr<const HistorySnapshot> snapshot,
                                                platform::Executor& pool, std::string text)
{
    std::optional<HistoryList> filtered;
    try {
        auto work = platform::runBlocking(
            pool, [snapshot, text](const std::stop_token& stop) { return HistoryList::filter(snapshot, text, stop); });
        filtered = co_await std::move(work);
    } catch (const platform::CancellationError&) {
        co_return;
    }
    const auto self = weak.lock();
    // A newer load or keystroke made this result stale.
    if (self && filtered->snapshot() == self->list.get().snapshot() &&
        filtered->searchText() == self->searchText.get()) {
        self->show(std::move(*filtered));
    }
}

void HistoryViewModel::show(HistoryList shown)
{
    list = std::move(shown);
    // If "ab" was current when a load began and "abc" is typed before it ends, the "ab" list is
    // shown first and a filter for "abc" starts on the new snapshot.
    if (list.get().searchText() != searchText.get()) {
        startFilter();
    }
    updateDetail();
}

void HistoryViewModel::select(std::optional<std::string> id)
{
    selectedRecordId = std::move(id);
    updateDetail();
}

void HistoryViewModel::updateDetail()
{
    const auto& id = selectedRecordId.get();
    const auto row = id ? list.get().rowOf(*id) : std::nullopt;
    // Nothing is selected, or the selected record is filtered out or gone: the id is kept and only
    // the detail is dropped.
    if (!row) {
        if (detail.get()) {
            detail = nullptr;
        }
        return;
    }
    const TranscriptionRecord& shown = list.get().at(*row);
    if (detail.get() && detail.get()->record.get().id == shown.id) {
        // Only a change is shown again: the pane's redraw drops its buttons, and a press under way with them.
        if (detail.get()->record.get() != shown) {
            detail.get()->record = shown;
        }
        return;
    }
    // The callback must not hold this model strongly: the detail is owned by this model, and the
    // two would keep each other alive.
    std::weak_ptr<HistoryViewModel> weak = weak_from_this();
    detail = std::make_shared<RecordDetailModel>(
        shown,
        RecordDetailModel::Environment{
            .db = env_.db,
            .pasteboard = env_.pasteboard,
            .mainExecutor = env_.mainExecutor,
            .pool = env_.pool,
            .onUpdate =
                [weak] {
                    if (auto self = weak.lock()) {
                        self->loadRecords();
                    }
                },
            .removeRecordCopies = [db = env_.db,
                                   &purges = env_.purges](const std::string& id) { purges.purge(db, id); },
            .holdForDeletion = [&purges = env_.purges](const std::string& id) { return purges.holdForDeletion(id); }});
}

} // namespace tarnwell
