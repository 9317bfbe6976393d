/*
 * Supplies the pieces that settings screens are assembled from: a column, a header, dividers, a
 * footer, icons and their colours. A screen calls column() first, because the other builders
 * append to the layout it returns and take their widgets' parent from it. Qt's parent ownership
 * then frees the labels and lines with the screen. Icons are text glyphs, so size and colour are
 * set through style sheets.
 */
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <utility>

namespace tarnwell::SettingsScreenLayout {

namespace {

// Stand-ins for the system icons, drawn from the desktop's stock fonts.
constexpr std::pair<std::string_view, std::string_view> glyphs[]{
    {"shield.lefthalf.filled", "◐"},
    {"mic.fill", "◉"},
    {"hand.raised.fill", "☝"},
    {"keyboard", "⌨"},
    {"info.circle", "ℹ"},
    {"checkmark.seal.fill", "✔"},
    {"xmark.circle.fill", "✖"},
    {"waveform", "≋"},
    {"waveform.circle.fill", "◎"},
    {"bolt.fill", "⚡"},
    {"person.circle.fill", "👤"},
    {"key.fill", "⚷"},
    {"icloud.fill", "☁"},
    {"lock.shield", "🛡"},
    {"checkmark", "✓"},
    {"checkmark.circle.fill", "✔"},
    {"doc.on.doc", "❐"},
    {"eye", "👁"},
    {"eye.slash", "🙈"},
    {"clock.badge.exclamationmark", "⏱"},
    {"wifi.exclamationmark", "📶"},
    {"exclamationmark.triangle.fill", "⚠"},
    {"link", "🔗"},
    {"iphone", "📱"},
    {"laptopcomputer", "💻"},
    {"questionmark.circle", "❓"},
};

} // namespace

// Compares whole names in table order; an unknown name gives an empty string, which icon() would
// show as a blank label.
QString symbol(std::string_view systemName)
{
    for (const auto& [name, text] : glyphs) {
        if (name == systemName) {
            return qtText(text);
        }
    }
    return {};
}

QString colourName(StateColour colour)
{
    switch (colour) {
    case StateColour::secondary:
        return "#8E8E93";
    case StateColour::blue:
        return "#0A84FF";
    case StateColour::green:
        return "#34C759";
    case StateColour::orange:
        return "#FF9500";
    case StateColour::red:
        return "#FF3B30";
    }
    // Reached only by a value that matches no enumerator; it gets the secondary grey.
    return "#8E8E93";
}

QString captionStyle()
{
    // With a caption size of 11 this yields "font-size: 11px; color: #8E8E93;".
    return QString("font-size: %1px; color: %2;").arg(captionSize).arg(colourName(StateColour::secondary));
}

void setIconColour(QLabel& icon, int pixelSize, StateColour colour)
{
    // setStyleSheet() replaces the label's whole style, so the size has to be given again even
    // when only the colour changes.
    icon.setStyleSheet(QString("font-size: %1px; color: %2;").arg(pixelSize).arg(colourName(colour)));
}

QLabel* icon(std::string_view systemName, int pixelSize, StateColour colour, QWidget* parent)
{
    auto* label = new QLabel(symbol(systemName), parent);
    // Keeps the system name with the label, since the glyph alone does not identify it:
    // "checkmark.seal.fill" and "checkmark.circle.fill" share one.
    label->setProperty("systemImage", qtText(systemName));
    setIconColour(*label, pixelSize, colour);
    return label;
}

QBoxLayout* column(QWidget& screen)
{
    screen.setMinimumWidth(minimumWidth);
    screen.setMaximumWidth(maximumWidth);
    // Passing the screen installs this as its layout, so the screen must not have one yet. It also
    // makes parentWidget() return the screen for the builders below.
    auto* layout = new QVBoxLayout(&screen);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QBoxLayout* header(QBoxLayout& column, std::string_view systemIcon, std::string_view title, std::string_view subtitle)
{
    QWidget* parent = column.parentWidget();
    // Made without a parent: addLayout() below hands the row to the column, which then owns it.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(margin, margin, margin, margin);
    row->addWidget(icon(systemIcon, title2Size, StateColour::blue, parent));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(qtText(title), parent);
    titleLabel->setObjectName("title");
    titleLabel->setStyleSheet(QString("font-size: %1px; font-weight: 600;").arg(headlineSize));
    auto* subtitleLabel = new QLabel(qtText(subtitle), parent);
    subtitleLabel->setObjectName("subtitle");
    subtitleLabel->setStyleSheet(captionStyle());
    // Without wrapping, a long subtitle would demand its full width on one line, which may exceed
    // the column's maximum.
    subtitleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    // The stretch of 1 gives the texts all spare width, so a control added to the returned row
    // with stretch 0 ends up at the right edge.
    row->addLayout(texts, 1);
    column.addLayout(row);
    return row;
}

QFrame* divider(QBoxLayout& column, int inset)
{
    auto* line = new QFrame(column.parentWidget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout();
    // The inset is the left margin of a row wrapped around the line: 52 starts it 52 pixels in,
    // while it still runs to the right edge.
    row->setContentsMargins(inset, 0, 0, 0);
    row->addWidget(line);
    column.addLayout(row);
    return line;
}

QBoxLayout* footer(QBoxLayout& column, std::string_view systemIcon, StateColour iconColour, std::string_view text)
{
    QWidget* parent = column.parentWidget();
    auto* row = new QHBoxLayout();
    row->setContentsMargins(margin, 10, margin, 10);
    row->setSpacing(6);
    QLabel* footerIcon = icon(systemIcon, captionSize + 2, iconColour, parent);
    // PermissionsView finds this label and the next by their object names, so the names must
    // change in both places together.
    footerIcon->setObjectName("footerIcon");
    auto* line = new QLabel(qtText(text), parent);
    line->setObjectName("footer");
    line->setStyleSheet(captionStyle());
    line->setWordWrap(true);
    row->addWidget(footerIcon);
    row->addWidget(line, 1);
    column.addLayout(row);
    return row;
}

} // namespace tarnwell::SettingsScreenLayout
