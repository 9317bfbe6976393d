#pragma once

#include "TarnwellMac/UI/History/HistoryList.hpp"

#include <QAbstractListModel>

namespace tarnwell {

// The list's rows over one HistoryList: a row is read only when it is drawn, so a list of any
// length costs nothing until it scrolls into view.
class HistoryListModel final : public QAbstractListModel {
public:
    // The id of the row's record, for finding and selecting it.
    static constexpr int idRole = Qt::UserRole + 1;

    explicit HistoryListModel(QObject* parent = nullptr);

    void setList(HistoryList list);
    const HistoryList& list() const { return list_; }
    const TranscriptionRecord& record(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole: the displayText; idRole: the id.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    HistoryList list_;
};

} // namespace tarnwell
