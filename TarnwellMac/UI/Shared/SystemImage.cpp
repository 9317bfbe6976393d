/*
 * Turns a symbol name into an icon by looking it up in a fixed table. Each entry offers a desktop
 * theme icon first, then either a glyph painted on the spot or an icon from the widget style.
 * Nothing is cached, so each call repeats the lookup and any painting. It reads the application's
 * font, palette and style, so a QApplication must exist first.
 */
#include "TarnwellMac/UI/Shared/SystemImage.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <array>

namespace tarnwell {

namespace {

// One table entry. `fallback` is filled in for every entry, but is used only when `glyph` is null.
struct Mapping {
    std::string_view name;
    const char* themeIcon;
    QStyle::StandardPixmap fallback;
    // Drawn instead of the style's icon when the style has nothing like it.
    const char* glyph = nullptr;
};

// The first entry with a matching name wins, so names must stay unique; several names may share
// one theme icon, as both waveform names do.
constexpr std::array mappings{
    Mapping{"clock.fill", "document-open-recent", QStyle::SP_FileDialogDetailedView},
    Mapping{"chart.bar.fill", "view-statistics", QStyle::SP_FileDialogInfoView},
    Mapping{"character.book.closed.fill", "accessories-dictionary", QStyle::SP_FileDialogContentsView},
    Mapping{"gearshape", "preferences-system", QStyle::SP_FileDialogListView, "⚙"},
    Mapping{"keyboard", "input-keyboard", QStyle::SP_ComputerIcon},
    Mapping{"person.circle", "avatar-default", QStyle::SP_DirHomeIcon},
    Mapping{"shield.lefthalf.filled", "security-medium", QStyle::SP_MessageBoxInformation},
    Mapping{"waveform", "audio-input-microphone", QStyle::SP_MediaVolume},
    Mapping{"waveform.circle.fill", "audio-input-microphone", QStyle::SP_MediaVolume},
    Mapping{"slider.horizontal.3", "preferences-other", QStyle::SP_FileDialogListView},
    Mapping{"brain", "applications-science", QStyle::SP_DesktopIcon},
    Mapping{"brain.head.profile", "applications-science", QStyle::SP_DesktopIcon},
    Mapping{"checkmark.circle", "emblem-default", QStyle::SP_DialogApplyButton},
    Mapping{"xmark.circle", "dialog-error", QStyle::SP_DialogCancelButton},
    Mapping{"arrow.triangle.2.circlepath", "view-refresh", QStyle::SP_BrowserReload},
    Mapping{"icloud.slash", "network-offline", QStyle::SP_MessageBoxWarning},
    Mapping{"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    Mapping{"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    Mapping{"hourglass", "process-working", QStyle::SP_BrowserReload, "⌛"},
    Mapping{"plus.circle.fill", "list-add", QStyle::SP_FileDialogNewFolder, "+"},
    Mapping{"magnifyingglass", "edit-find", QStyle::SP_FileDialogContentsView, "⌕"},
    Mapping{"trash", "user-trash", QStyle::SP_TrashIcon},
    Mapping{"textformat", "format-text-bold", QStyle::SP_FileDialogDetailedView, "Aa"},
    Mapping{"text.quote", "format-text-italic", QStyle::SP_FileDialogDetailedView, "❝"},
};

// Paints the glyph centred on a transparent 32-pixel square in a 28-pixel font (32 - 4), which
// leaves a little room round it. The text colour is fixed at the time of the call, so an icon made
// earlier keeps its colour when the palette changes.
QIcon glyphIcon(const char* glyph)
{
    constexpr int side = 32;
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QFont font = QApplication::font();
    font.setPixelSize(side - 4);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::WindowText));
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::fromUtf8(glyph));
    return QIcon(picture);
}

} // namespace

QIcon systemImage(std::string_view name)
{
    for (const Mapping& mapping : mappings) {
        if (mapping.name != name) {
            continue;
        }
        // Asked first because fromTheme gives an empty icon for a name the theme lacks, which
        // would hide the fallback.
        if (QIcon::hasThemeIcon(mapping.themeIcon)) {
            return QIcon::fromTheme(mapping.themeIcon);
        }
        // For example, without a theme icon "gearshape" is painted as its glyph, while "trash"
        // gets SP_TrashIcon.
        return mapping.glyph != nullptr ? glyphIcon(mapping.glyph)
                                        : QApplication::style()->standardIcon(mapping.fallback);
    }
    return {};
}

} // namespace tarnwell
