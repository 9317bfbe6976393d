/*
 * Paints the application icon in code, once for each listed size, so Qt can choose a picture near
 * the size it needs. It uses QPixmap, so the QGuiApplication must exist before applicationIcon is
 * called.
 */
#include "TarnwellMac/UI/Shared/ApplicationIcon.hpp"

#include <QPainter>

#include <array>

namespace tarnwell {

namespace {

// The picture on a 256-unit square, as in tarnwell.svg: the disc, then the bars' centre and height.
constexpr double canvas = 256;
constexpr double discRadius = 120;
constexpr double barWidth = 16;
struct Bar {
    double centreX;
    double height;
};
constexpr std::array<Bar, 6> bars{{{58, 44}, {88, 104}, {118, 152}, {148, 80}, {178, 120}, {208, 36}}};
constexpr QRgb discColour = 0xFF0A84FF;

QPixmap drawn(int side)
{
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in canvas units: at side 32 the factor is 0.125 and a bar is 2 pixels
    // wide.
    painter.scale(side / canvas, side / canvas);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(discColour));
    painter.drawEllipse(QPointF(canvas / 2, canvas / 2), discRadius, discRadius);
    painter.setBrush(Qt::white);
    for (const Bar& bar : bars) {
        // Centred on the middle line: the first bar spans 50 to 66 across and 106 to 150 down.
        const QRectF shape(bar.centreX - barWidth / 2, canvas / 2 - bar.height / 2, barWidth, bar.height);
        painter.drawRoundedRect(shape, barWidth / 2, barWidth / 2);
    }
    return picture;
}

} // namespace

QIcon applicationIcon()
{
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(drawn(side));
    }
    return icon;
}

} // namespace tarnwell
