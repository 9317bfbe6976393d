#pragma once

#include "TarnwellStorage/TranscriptionRecord.hpp"

#include <QColor>
#include <QStyledItemDelegate>

namespace tarnwell {

class HistoryListModel;

// Draws one history row: the confidence dot, the text on at most two lines, the pencil of a
// corrected record, and under it the date, language, inference time and confidence.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 58;

    explicit HistoryRowDelegate(const HistoryListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The second line: abbreviated date and short time in the current locale and time zone, the
    // language in upper case, the inference time and the confidence ("Dec 12, 2026, 6:36 PM  EN  412ms  87%").
    static QStringList metaLine(const TranscriptionRecord& record);
    static QColor dotColour(double confidence);

private:
    const HistoryListModel& model_;
};

} // namespace tarnwell
