#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <QScrollArea>

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tarnwell {

class EditTranscriptionSheet;
class RecordDetailModel;

// The detail pane of one record: its texts, its metadata and the actions "OK", "Edit", "Copy" and
// "Delete", with the edit sheet and the error alert. Follows the model; holds no state of its own.
class RecordDetailView final : public QScrollArea {
public:
    static constexpr int minimumWidth = 300;

    explicit RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent = nullptr);
    ~RecordDetailView() override;

    // The record's date and time in the locale's short numeric form, in the local time zone.
    static QString createdText(const TranscriptionRecord& record);

private:
    void render();
    void addSection(const QString& title, const QString& text, const QString& objectName, const QString& style = {});
    void addMetadata();
    void addActions();
    void showSheet(bool editing);
    void showAlert(const std::optional<std::string>& message);

    std::shared_ptr<RecordDetailModel> model_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    EditTranscriptionSheet* sheet_ = nullptr;
    QMessageBox* alert_ = nullptr;
    platform::Published<TranscriptionRecord>::Subscription recordSubscription_;
    platform::Published<bool>::Subscription editingSubscription_;
    platform::Published<std::optional<std::string>>::Subscription errorSubscription_;
};

} // namespace tarnwell
