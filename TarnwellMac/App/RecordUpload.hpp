#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "TarnwellCore/Sync/SyncManager.hpp"
#include "TarnwellCore/Sync/SyncRecord.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwell {

// Keeps the service's copy of the history current: every record that needs upload goes up through
// the uploader and is then marked uploaded, unless it changed locally meanwhile; a record deleted
// while its upload waits its turn is not sent. Lives on the main executor; the passes hop there
// themselves.
class RecordUpload final : public std::enable_shared_from_this<RecordUpload> {
    struct Token {};

public:
    static constexpr std::chrono::seconds debounceDelay{5};

    struct Environment {
        platform::Executor& mainExecutor;
        platform::Clock& clock;
        // Whether the user lets the history go up now.
        std::function<bool()> isHistoryUploadEnabled;
        // Whether the account's identity is in use (not while the keychain cannot be read); asked
        // before the preference. Empty: always.
        std::function<bool()> hasAccountIdentity = {};
    };

    static std::shared_ptr<RecordUpload> make(Environment environment);
    RecordUpload(Token, Environment environment);

    // The open history and its uploader, once the start-up has them (main executor). Before that
    // every pass returns without a word.
    void attach(std::shared_ptr<DatabaseManager> db, std::shared_ptr<SyncManager> uploader);

    // One upload pass. Without history or uploader: nothing. No account identity, or upload
    // switched off: a skip line saying which; nothing is sent or marked.
    // Nothing to upload: nothing, no request. A failed read, upload or mark: one error line, and
    // the records not marked go up with a later pass. Otherwise the summary line. Never throws.
    platform::Task<void> performAutoSync();

    // Asks for a pass 5 s after the last call; an earlier request still waiting is dropped. A pass
    // already under way runs to its end. Main executor; returns at once.
    void scheduleDebouncedSync();

    // The upload form of the records, in their order. A confidence that is not a finite number
    // goes up as 0 (JSON has no such number); every confidence is clamped to [0, 1].
    static std::vector<SyncRecord> uploadRecords(const std::vector<TranscriptionRecord>& records);
    // For an upload of records read after `read` was taken: a record deleted since stays behind.
    static SyncManager::StillToSend notDeletedSince(std::shared_ptr<const DatabaseManager> db,
                                                    DeletionLedger::Mark read);

private:
    static platform::Task<void> pass(std::shared_ptr<RecordUpload> self);
    static platform::Task<void> debounced(std::weak_ptr<RecordUpload> weak);

    Environment env_;
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<SyncManager> uploader_;
    std::optional<platform::TaskHandle<void>> syncDebounceTask_;
};

} // namespace tarnwell
