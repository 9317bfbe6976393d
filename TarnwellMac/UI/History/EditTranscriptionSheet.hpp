#pragma once

#include "Platform/UI/Published.hpp"

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace tarnwell {

class RecordDetailModel;

// The edit sheet of the detail pane: the text to store as the correction, "Cancel"
// (Ctrl+Escape, not plain Escape) and "Save" (Ctrl+Return).
class EditTranscriptionSheet final : public QDialog {
public:
    static constexpr int width = 400;
    static constexpr int editorMinimumHeight = 80;

    explicit EditTranscriptionSheet(RecordDetailModel& model, QWidget* parent = nullptr);

protected:
    // Plain Escape does nothing here: only Ctrl+Escape cancels.
    void keyPressEvent(QKeyEvent* event) override;
    // Closing the window is "Cancel".
    void reject() override;

private:
    RecordDetailModel& model_;
    QPlainTextEdit* editor_;
    platform::Published<std::string>::Subscription textSubscription_;
};

} // namespace tarnwell
