/*
 * Paints a history row by hand: the style draws the background and selection, then the confidence
 * dot, the wrapped text, the pencil mark and the smaller second line go on top. paint and sizeHint
 * both fetch the record from the model by index and build the second line with metaLine, so the
 * measured width follows from the same parts that get drawn. The model is held by reference and
 * must outlive the delegate.
 */
#include "TarnwellMac/UI/History/HistoryRowDelegate.hpp"

#include "TarnwellMac/UI/History/HistoryListModel.hpp"
#include "TarnwellMac/UI/History/RecordPresentation.hpp"
#include "TarnwellMac/UI/Shared/PercentText.hpp"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>

#include <chrono>

namespace tarnwell {

namespace {

constexpr int margin = 8;
constexpr int dotSize = 8;
constexpr int metaSpacing = 8;
// From the left of a row's area to its texts: the dot and the space beside it.
constexpr int textIndent = dotSize + margin;

// Lays out `text` in at most two lines of `width`, the second elided at its end.
QString twoLines(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    // Line breaks become spaces so that the text flows as one paragraph and only the width decides
    // where it wraps.
    QTextLayout layout(QString(text).replace('\n', ' '), font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return {};
    }
    first.setLineWidth(width);
    // If the first line takes 20 characters, secondStart is 20: head is characters 0 to 19, and
    // rest, from 20 on, is elided to fit one line.
    const int secondStart = first.textStart() + first.textLength();
    layout.endLayout();
    const QString head = layout.text().left(secondStart);
    const QString rest = layout.text().mid(secondStart);
    return rest.isEmpty() ? head : head + "\n" + metrics.elidedText(rest, Qt::ElideRight, width);
}

// The second line's font: the row's, smaller.
QFont metaFont(const QFont& rowFont)
{
    QFont font = rowFont;
    font.setPointSizeF(rowFont.pointSizeF() * 0.8);
    return font;
}

} // namespace

HistoryRowDelegate::HistoryRowDelegate(const HistoryListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QColor HistoryRowDelegate::dotColour(double confidence)
{
    switch (RecordPresentation::confidenceDot(confidence)) {
    case RecordPresentation::ConfidenceDot::green:
        return QColor("#34C759");
    case RecordPresentation::ConfidenceDot::orange:
        return QColor("#FF9500");
    case RecordPresentation::ConfidenceDot::red:
        return QColor("#FF3B30");
    }
    return {};
}

QStringList HistoryRowDelegate::metaLine(const TranscriptionRecord& record)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.createdAt.time_since_epoch()).count();
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    const QLocale locale;
    return {locale.toString(created.date(), "MMM d, yyyy") + ", " +
                locale.toString(created.time(), QLocale::ShortFormat),
            QString::fromStdString(record.detectedLanguage).toUpper(),
            QString::fromStdString(RecordPresentation::millisecondsText(record.inferenceTimeMs)),
            QString::fromStdString(PercentText::wholePercentText(record.confidence))};
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // As wide as the second line, which does not wrap: the list stretches a row to its own width,
    // so only a row wider than the list scrolls sideways.
    const QFontMetrics metrics(metaFont(option.font));
    // With parts 100, 20, 40 and 30 pixels wide, the width is 8 + 16 + 8, plus 190, plus 4 * 8 for
    // the spacing: 254.
    int width = margin + textIndent + margin;
    for (const QString& part : metaLine(model_.record(index))) {
        width += metrics.horizontalAdvance(part) + metaSpacing;
    }
    return {width, rowHeight};
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style would otherwise draw the model's display text as well, beneath the text painted
    // below.
    background.text.clear();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const TranscriptionRecord& record = model_.record(index);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QRect area = option.rect.adjusted(margin, 2, -margin, -2);
    // The view uses the same painter for other rows, so pen, brush, font and hints are put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QFont textFont = option.font;
    const QFontMetrics textMetrics(textFont);
    painter->setPen(Qt::NoPen);
    painter->setBrush(dotColour(record.confidence));
    // Centres the dot on the first text line: at a text height of 16 its top is (16 - 8) / 2 + 2 =
    // 6 below the area's top, the added 2 matching textRect's offset.
    painter->drawEllipse(QRect(area.left(), area.top() + (textMetrics.height() - dotSize) / 2 + 2, dotSize, dotSize));

    // A pencil 12 pixels wide reserves 20, which narrows the width the text wraps at; an
    // uncorrected record leaves that space to the text.
    const int pencilWidth = record.correctedText ? textMetrics.horizontalAdvance("✎") + margin : 0;
    const QRect textRect(area.left() + textIndent, area.top() + 2, area.width() - textIndent - pencilWidth,
                         textMetrics.height() * 2);
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    painter->setFont(textFont);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop,
                      twoLines(QString::fromStdString(RecordPresentation::rowText(record)), textFont, textRect.width()));
    if (record.correctedText) {
        painter->setPen(QColor("#FF9500"));
        painter->drawText(QRect(area.right() - pencilWidth + margin, area.top() + 2, pencilWidth, textMetrics.height()),
                          Qt::AlignRight | Qt::AlignTop, "✎");
    }

    painter->setFont(metaFont(option.font));
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.placeholderText().color());
    const QFontMetrics metaMetrics(painter->font());
    int x = textRect.left();
    // The second line hangs from the row's bottom, so it keeps its place whether the text above
    // takes one line or two.
    const int metaTop = area.bottom() - metaMetrics.height();
    for (const QString& part : metaLine(record)) {
        // Drawing at a point puts the baseline there, so the ascent is added to get from the
        // line's top to its baseline.
        painter->drawText(QPoint(x, metaTop + metaMetrics.ascent()), part);
        x += metaMetrics.horizontalAdvance(part) + metaSpacing;
    }
    painter->restore();
}

} // namespace tarnwell
