#include "TarnwellMac/UI/History/RecordDetailModel.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"
#include "TarnwellMac/UI/History/HistoryLog.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <exception>

namespace tarnwell {

RecordDetailModel::RecordDetailModel(TranscriptionRecord shown, Environment environment)
    : record(std::move(shown)), env_(std::move(environment))
{
}

bool RecordDetailModel::write(const std::function<void(DatabaseManager&)>& change, std::string_view logFormat,
                              std::string_view messagePrefix)
{
    try {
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
    const std::string id = record.get().id;
    if (write([&](DatabaseManager& db) { db.markAccepted(id); },
              "[History] Failed to mark accepted for record %{public}s: %{public}s", "Failed to mark as accepted: ")) {
        env_.onUpdate();
    }
}

void RecordDetailModel::edit()
{
    editText = record.get().displayText();
    isEditing = true;
}

void RecordDetailModel::copy()
{
    env_.pasteboard.setString(RecordPresentation::bodyText(record.get()));
}

void RecordDetailModel::remove()
{
    const std::string id = record.get().id;
    bool setAside = false;
    // The recording leaves the audio folder first: killed before the row goes, the next start
    // finishes the deletion rather than take the recording in again as an interrupted dictation.
    const auto deleteRow = [&](DatabaseManager& db) {
        setAside = AudioStorage::setRecordingAside(id);
        db.deleteRecord(id);
    };
    if (!write(deleteRow, "[History] Failed to delete record %{public}s: %{public}s", "Failed to delete record: ")) {
        if (setAside && !AudioStorage::putRecordingBack(id)) {
            historyLog().error("[History] The recording of record %{public}s could not be put back; the next start "
                               "finishes its deletion",
                               id);
        }
        return;
    }
    env_.removeRecordCopies(id);
    env_.onUpdate();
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
        isEditing = false;
        env_.onUpdate();
    }
}

void RecordDetailModel::dismissError()
{
    errorMessage.set({});
}

} // namespace tarnwell
