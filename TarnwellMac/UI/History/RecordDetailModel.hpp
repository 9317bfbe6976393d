#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell {

class DatabaseManager;

// The detail pane of one record: its actions (OK, Edit, Copy, Delete), the edit sheet and the
// error alert. Main executor only. The database calls are single-row transactions; the edits run
// in place, the deletion on the pool (it may wait on the history's writer lock). Every successful
// write calls `onUpdate` (the screen reloads), and no write posts recordsDidChange: the next upload
// picks the records up.
class RecordDetailModel : public std::enable_shared_from_this<RecordDetailModel> {
public:
    struct Environment {
        std::shared_ptr<DatabaseManager> db;
        platform::Pasteboard& pasteboard;
        // Where the pane lives, and where a deletion waits for the database.
        platform::Executor& mainExecutor;
        platform::Executor& pool;
        std::function<void()> onUpdate;
        // Once the record `id` is deleted: has its copies and its recording set aside removed
        // (HistoryErasure::removeRecordCopies) off the window's thread.
        std::function<void(const std::string& id)> removeRecordCopies;
        // Taken as a deletion begins and kept until removeRecordCopies has been called or the
        // deletion failed (RecordPurgeQueue::holdForDeletion).
        std::function<std::shared_ptr<const void>(const std::string& id)> holdForDeletion;
    };

    RecordDetailModel(TranscriptionRecord shown, Environment environment);
    RecordDetailModel(const RecordDetailModel&) = delete;
    RecordDetailModel& operator=(const RecordDetailModel&) = delete;

    // The copy from the last load; the screen replaces it after each reload.
    platform::Published<TranscriptionRecord> record;
    // The edit sheet is up.
    platform::Published<bool> isEditing{false};
    platform::Published<std::string> editText;
    // The alert's message while the alert is up.
    platform::Published<std::optional<std::string>> errorMessage;

    // "OK": labels the record "accepted" and marks it for upload. A failure is logged and shown as
    // "Failed to mark as accepted: <error>".
    void confirm();
    // "Edit": opens the sheet with the record's displayText.
    void edit();
    // "Copy": the pasteboard holds the detail's body text as plain text.
    void copy();
    // "Delete", without confirmation: on the pool, the recording is set aside
    // (AudioStorage::setRecordingAside) and the row deleted; back on the main executor, its copies
    // and its recording are handed to `removeRecordCopies`, then the screen reloaded (knowing that
    // their removal is under way), whether or not this pane is still shown. A failure to set the
    // recording aside or to delete the row is logged and, while the pane lives, shown as "Failed to
    // delete record: <error>"; the row stays then, with its recording back in place for the cloud
    // retries.
    void remove();
    // The sheet's "Cancel": closes it and writes nothing.
    void cancelEdit();
    // The sheet's "Save": stores editText exactly as typed (empty included) as the correction,
    // closes the sheet and reloads. A failure is logged, shown as "Failed to save correction:
    // <error>", and leaves the sheet open with the typed text.
    void saveEdit();
    // Closing the alert by any means.
    void dismissError();

private:
    // Runs one write: true when it succeeded; on failure logs `logFormat` with the record's id and
    // the error, shows `messagePrefix` followed by the error, and gives false.
    bool write(const std::function<void(DatabaseManager&)>& change, std::string_view logFormat,
               std::string_view messagePrefix);
    // remove() from the deletion on: `weak` is the pane, which may go meanwhile.
    static platform::Task<void> deleteRecord(std::weak_ptr<RecordDetailModel> weak, Environment env, std::string id,
                                             std::shared_ptr<const void> hold);

    Environment env_;
};

} // namespace tarnwell
