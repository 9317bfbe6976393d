/*
 * Edits the correction text through a two-way binding with the detail model's editText: typing
 * writes to the model, and a change made in the model comes back to the editor. The buttons only
 * call saveEdit or cancelEdit on the model, and nothing here hides the dialog itself. The model is
 * held by reference, so it must outlive the sheet.
 */
#include "TarnwellMac/UI/History/EditTranscriptionSheet.hpp"

#include "TarnwellMac/UI/History/RecordDetailModel.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

EditTranscriptionSheet::EditTranscriptionSheet(RecordDetailModel& model, QWidget* parent)
    : QDialog(parent), model_(model)
{
    setWindowTitle("Edit Transcription");
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    auto* title = new QLabel("Edit Transcription", this);
    title->setStyleSheet("font-weight: 600;");
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName("editor");
    editor_->setMinimumHeight(editorMinimumHeight);
    editor_->setStyleSheet("QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 0.3); }");
    editor_->setPlainText(QString::fromStdString(model_.editText.get()));
    column->addWidget(editor_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelButton");
    cancel->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Escape));
    auto* save = new QPushButton("Save", this);
    save->setObjectName("saveButton");
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(save);
    column->addLayout(buttons);

    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { model_.editText = editor_->toPlainText().toStdString(); });
    textSubscription_ = model_.editText.subscribe([this](const std::string& text) {
        const QString shown = QString::fromStdString(text);
        // Typing can come back here through editText; without the comparison that echo would call
        // setPlainText, which resets the cursor and the undo history.
        if (editor_->toPlainText() != shown) {
            editor_->setPlainText(shown);
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelEdit(); });
    connect(save, &QPushButton::clicked, this, [this] { model_.saveEdit(); });
}

void EditTranscriptionSheet::keyPressEvent(QKeyEvent* event)
{
    // QDialog would turn plain Escape into reject(), so the key is consumed before the base class
    // sees it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EditTranscriptionSheet::reject()
{
    // The base reject() is not called, so this alone does not hide the dialog; only the model is
    // told.
    model_.cancelEdit();
}

} // namespace tarnwell
