/*
 * Adapts one immutable HistoryList to Qt's list model: setList swaps the whole list, and rowCount
 * and data read from it on demand.
 */
#include "TarnwellMac/UI/History/HistoryListModel.hpp"

#include "TarnwellMac/UI/History/RecordPresentation.hpp"

namespace tarnwell {

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void HistoryListModel::setList(HistoryList list)
{
    // The swap must sit between the two reset calls: they make views drop their old indexes and
    // selection and ask for the new rows.
    beginResetModel();
    list_ = std::move(list);
    endResetModel();
}

const TranscriptionRecord& HistoryListModel::record(const QModelIndex& index) const
{
    return list_.at(static_cast<std::size_t>(index.row()));
}

int HistoryListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(RecordPresentation::rowText(record(index)));
    case idRole:
        return QString::fromStdString(record(index).id);
    default:
        return {};
    }
}

} // namespace tarnwell
