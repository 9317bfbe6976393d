/*
 * Lays out one device entirely in the constructor and keeps no members, so a changed state needs a
 * new row. Two lines of text take the spare width on the left, and the right end holds either a
 * spinner or the button that runs the callback. The wording comes from DeviceLinkText.
 */
#include "TarnwellMac/UI/Settings/LinkedDeviceRow.hpp"

#include "TarnwellMac/UI/Settings/DeviceLinkText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

QLabel* captionLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(layout::captionStyle());
    return label;
}

} // namespace

LinkedDeviceRow::LinkedDeviceRow(const LinkedDeviceSummary& device, bool isUnlinking, std::function<void()> onUnlink,
                                 std::chrono::system_clock::time_point now, const std::string& locale, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    QLabel* icon = layout::icon(DeviceLinkText::platformIcon(device.platform), layout::bodySize,
                                StateColour::secondary, this);
    icon->setObjectName("platformIcon");
    auto* name = new QLabel(qtText(DeviceLinkText::deviceName(device)), this);
    name->setObjectName("deviceName");
    name->setStyleSheet("font-weight: 500;");
    first->addWidget(icon);
    first->addWidget(name);
    first->addStretch(1);

    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    // Either caption may have no value and then gets no label; the stretch after them keeps what
    // is there at the left.
    if (const auto via = DeviceLinkText::linkedVia(device)) {
        second->addWidget(captionLabel("linkedVia", qtText(*via), this));
    }
    if (const auto seen = DeviceLinkText::lastSeen(device, now, locale)) {
        second->addWidget(captionLabel("lastSeen", "· " + qtText(*seen), this));
    }
    second->addStretch(1);
    // The line layouts were made without a parent; adding them here hands over their ownership.
    lines->addLayout(first);
    lines->addLayout(second);
    row->addLayout(lines, 1);

    if (isUnlinking) {
        auto* spinner = new ProgressRing(QColor(layout::colourName(StateColour::secondary)), this);
        spinner->setObjectName("unlinkSpinner");
        row->addWidget(spinner);
        // Leaves out the button, so this row cannot start a second unlink while one runs; the
        // callback is dropped unused.
        return;
    }
    auto* unlink = new QPushButton("Unlink", this);
    unlink->setObjectName("unlinkButton");
    unlink->setStyleSheet(QString("font-size: 11px; padding: 2px 8px; color: %1;").arg(layout::colourName(StateColour::red)));
    row->addWidget(unlink);
    // The callback is moved into the connection and lives as long as that does. It may be empty,
    // and calling an empty std::function would throw.
    connect(unlink, &QPushButton::clicked, this, [onUnlink = std::move(onUnlink)] {
        if (onUnlink) {
            onUnlink();
        }
    });
}

} // namespace tarnwell
