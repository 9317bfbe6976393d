/*
 * Draws a row of rounded bars, centred vertically, whose heights come from the last level set and
 * a random factor. Setting a level or colour stores it and asks for a repaint; there is no timer,
 * so the bars move only when the widget is repainted.
 */
#include "TarnwellMac/UI/Shared/LevelMeter.hpp"

#include "TarnwellMac/App/DictationPanelText.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace tarnwell {

namespace {
constexpr int barWidth = 3;
constexpr int barSpacing = 2;
constexpr int meterHeight = 30;
} // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent)
{
    // There is one gap fewer than bars: twenty bars take 20 * 3 + 19 * 2 = 98 pixels.
    const int width =
        DictationPanelText::levelBarCount * barWidth + (DictationPanelText::levelBarCount - 1) * barSpacing;
    setFixedSize(width, meterHeight);
}

void LevelMeter::setLevel(float level)
{
    level_ = level;
    update();
}

void LevelMeter::setBarColor(QColor color)
{
    barColor_ = color;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = barColor_;
    color.setAlphaF(0.7f);
    for (int bar = 0; bar < DictationPanelText::levelBarCount; ++bar) {
        // A fresh factor per bar and per repaint: the bars flicker around the level.
        const auto random = static_cast<std::uint32_t>(QRandomGenerator::global()->bounded(16777217));
        const float height = DictationPanelText::barHeight(level_, DictationPanelText::barRandomFactor(random));
        // Bar 2 starts at x = 10; a height of 10 leaves 10 pixels above and below it.
        const QRectF rect(bar * (barWidth + barSpacing), (meterHeight - height) / 2.0, barWidth, height);
        QPainterPath path;
        path.addRoundedRect(rect, 1, 1);
        painter.fillPath(path, color);
    }
}

} // namespace tarnwell
