#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/History/HistoryList.hpp"
#include "TarnwellMac/UI/History/RecordDetailModel.hpp"
#include "TarnwellMac/UI/History/RecordPurgeQueue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

class DatabaseManager;

// The History screen: every record newest first, a live search on displayText, the selected
// record's detail. State lives on the main executor; reading the database and scanning the
// records run on the pool, so a history of any size never stalls the interface.
class HistoryViewModel : public std::enable_shared_from_this<HistoryViewModel> {
    struct Token {};

public:
    struct Environment {
        std::shared_ptr<DatabaseManager> db;
        platform::Executor& mainExecutor;
        // Runs the loads and the filtering; the runtime's one pool in the application.
        platform::Executor& pool;
        platform::NotificationCenter& notifications;
        platform::Pasteboard& pasteboard;
        // Where the copies of the records deleted here are purged; the application's one queue.
        RecordPurgeQueue& purges;
    };

    static std::shared_ptr<HistoryViewModel> make(Environment environment);
    HistoryViewModel(Token, Environment environment);
    ~HistoryViewModel();
    HistoryViewModel(const HistoryViewModel&) = delete;
    HistoryViewModel& operator=(const HistoryViewModel&) = delete;

    // The records shown: the last load filtered by the search text it was made for.
    platform::Published<HistoryList> list;
    platform::Published<std::string> searchText;
    // Survives filtering: a record hidden by the search is selected again when it shows.
    platform::Published<std::optional<std::string>> selectedRecordId;
    // True until the first load has ended, whatever its outcome.
    platform::Published<bool> isLoading{true};
    // The detail of the selected record while it is shown; the same model while the same id stays
    // selected (a reload hands it the new copy), a new one for another id.
    platform::Published<std::shared_ptr<RecordDetailModel>> detail;
    // copyLeftText while a copy of a deleted record is left on this device: its purge is noted in
    // the history file (it failed, this run or an earlier one) and is not pending in the queue,
    // whatever other purges are. As of the last load; each purge's end reloads.
    platform::Published<std::optional<std::string>> copyLeftMessage;

    static constexpr std::string_view copyLeftText =
        "A deleted record is gone from History, but a copy of it is left on this device until the next start.";

    // The screen came into view: the first load, and a reload whenever recordsDidChange or
    // RecordPurgeQueue::purgeDidEnd is posted.
    void appear();
    // Reads every record, and which deleted records' purges are noted, on the pool. On success the
    // list shows them (filtered by the current search text) and copyLeftMessage is set, unless a
    // purge ended during the load (that end's reload sets it); on failure "[History] Load error:
    // <error>" goes to standard output and both keep what they showed. A load that a newer one
    // overtook changes nothing.
    void loadRecords();
    // Filters as the user types: the empty text shows everything at once, any other text is
    // matched on the pool and shown when it is still the current text.
    void setSearchText(std::string text);
    void select(std::optional<std::string> id);

private:
    // What a load read.
    struct Loaded {
        HistoryList list;
        std::vector<std::string> purgesDue;
    };

    // `purgesEnded`: the queue's endedCount as the load began.
    static platform::Task<void> load(std::weak_ptr<HistoryViewModel> weak, std::shared_ptr<DatabaseManager> db,
                                     platform::Executor& pool, std::uint64_t purgesEnded, std::string text,
                                     std::uint64_t generation);
    void showCopyLeft(const std::vector<std::string>& purgesDue, std::uint64_t purgesEnded);
    static platform::Task<void> refilter(std::weak_ptr<HistoryViewModel> weak,
                                         std::shared_ptr<const HistorySnapshot> snapshot, platform::Executor& pool,
                                         std::string text);
    void show(HistoryList shown);
    void startFilter();
    void updateDetail();

    Environment env_;
    platform::NotificationCenter::Observation recordsObservation_;
    platform::NotificationCenter::Observation copiesObservation_;
    std::uint64_t loadGeneration_ = 0;
    std::optional<platform::TaskHandle<void>> loadTask_;
    std::optional<platform::TaskHandle<void>> filterTask_;
};

} // namespace tarnwell
