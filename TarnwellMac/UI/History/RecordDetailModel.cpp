/*
 * Carries out the actions of one record's pane and publishes their outcome. Confirming and saving
 * a correction go through write on the calling thread, while a deletion becomes a task that works
 * on the pool and finishes on the main executor without needing the pane. Success ends in
 * onUpdate; failure ends in the log and in errorMessage, which the view turns into its alert.
 */
#include "TarnwellMac/UI/History/RecordDetailModel.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/UI/History/HistoryLog.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <exception>

namespace tarnwell {

namespace {

constexpr std::string_view deleteFailedFormat = "[History] Failed to delete record %{public}s: %{public}s";
constexpr std::string_view deleteFailedPrefix = "Failed to delete record: ";

// The recording leaves the audio folder first: killed before the row goes, the next start
// finishes the deletion rather than take the recording in again as an interrupted dictation.
// Rethrows what failed, with the recording back in place.
void deleteRow(DatabaseManager& db, const std::string& id)
{
    // Stays false if setRecordingAside throws, so the handler does not try to put back a recording
    // that never moved.
    bool setAside = false;
    try {
        setAside = AudioStorage::setRecordingAside(id);
        db.deleteRecord(id);
    } catch (...) {
        // A failed return of the recording is logged here and does not replace the first error,
        // which is still the one rethrown.
        if (setAside && !AudioStorage::putRecordingBack(id)) {
            historyLog().error("[History] The recording of record %{public}s could not be put back; the next start "
                               "finishes its deletion",
                               id);
        }
        throw;
    }
}

} // namespace

RecordDetailModel::RecordDetailModel(TranscriptionRecord shown, Environment environment)
    : record(std::move(shown)), env_(std::move(environment))
{
}

bool RecordDetailModel::write(const std::function<void(DatabaseManager&)>& change, std::string_view logFormat,
                              std::string_view messagePrefix)
{
    try {
        // The pointer is dereferenced unchecked: env_.db must be set.
        change(*env_.db);
        return true;
    } catch (...) {
        const std::string reason = platform::describe(std::current_exception());
        historyLog().error(logFormat, record.get().id, reason);
        errorMessage = std::string(messagePrefix) + reason;
        return false;
    }
}

void RecordDetailModel::confirm()
{
    // A copy, so the id does not depend on `record`, which the screen replaces on a reload. The
    // lambda may capture it by reference because write runs it before returning.
    const std::string id = record.get().id;
    if (write([&](DatabaseManager& db) { db.markAccepted(id); },
              "[History] Failed to mark accepted for record %{public}s: %{public}s", "Failed to mark as accepted: ")) {
        env_.onUpdate();
    }
}

void RecordDetailModel::edit()
{
    // The text is set before the flag, because raising the flag makes the view build the sheet.
    editText = record.get().displayText();
    isEditing = true;
}

void RecordDetailModel::copy()
{
    env_.pasteboard.setString(RecordPresentation::bodyText(record.get()));
}

void RecordDetailModel::remove()
{
    // The hold is taken here, before the task starts, so there is no gap in which the deletion is
    // unannounced. The task gets its own copy of env_ and may outlive the pane, but the pasteboard
    // and executors in it are references and must outlive the task. weak_from_this needs the pane
    // to be owned by a shared_ptr.
    platform::spawnNamed("history.delete", env_.mainExecutor,
                         deleteRecord(weak_from_this(), env_, record.get().id, env_.holdForDeletion(record.get().id)));
}

// `hold` goes with the task's end.
platform::Task<void> RecordDetailModel::deleteRecord(std::weak_ptr<RecordDetailModel> weak, Environment env,
                                                     std::string id, [[maybe_unused]] std::shared_ptr<const void> hold)
{
    // Still empty after the try, it stands for success.
    std::string failure;
    try {
        // The lambda holds the database and the id by value, since it runs on another thread.
        auto work = platform::runBlocking(env.pool, [db = env.db, id] { deleteRow(*db, id); });
        co_await std::move(work);
    } catch (...) {
        failure = platform::describe(std::current_exception());
    }
    if (failure.empty()) {
        env.removeRecordCopies(id);
        env.onUpdate();
        co_return;
    }
    historyLog().error(deleteFailedFormat, id, failure);
    // The pane is needed just for the alert; if it has gone, the log entry above is what remains.
    if (const auto self = weak.lock()) {
        self->errorMessage = std::string(deleteFailedPrefix) + failure;
    }
}

void RecordDetailModel::cancelEdit()
{
    isEditing = false;
}

void RecordDetailModel::saveEdit()
{
    const std::string id = record.get().id;
    const std::string text = editText.get();
    if (write([&](DatabaseManager& db) { db.updateCorrection(id, text); },
              "[History] Failed to save correction for record %{public}s: %{public}s", "Failed to save correction: ")) {
        // The sheet is closed before the reload begins; on failure neither happens.
        isEditing = false;
        env_.onUpdate();
    }
}

void RecordDetailModel::dismissError()
{
    // The braces make an empty optional. An empty string would still count as a message and keep
    // the alert up.
    errorMessage.set({});
}

} // namespace tarnwell
