/*
 * Shows one checkbox backed by the user defaults, with an explanation and a summary below it that
 * is visible only while the setting is on. Stored values reach the widgets through reload, at
 * construction and at each show; a click goes the other way and is written at once.
 */
#include "TarnwellMac/UI/Settings/EditCaptureSettingsSection.hpp"

#include "TarnwellMac/App/EditCaptureTelemetry.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

constexpr const char* explanation =
    "Briefly watches the text field you just dictated into, so edits you make right after can help improve "
    "future transcriptions. Off by default. Never reads password fields or a built-in list of password-manager "
    "apps. Nothing leaves this device yet \u2014 Phase 1 is local-only.";

// The size is relative to the label's own font: a delta of -2 turns 13 points into 11.
QLabel* secondaryText(const QString& text, int pointSizeDelta, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet("color: gray;");
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
    label->setFont(font);
    return label;
}

} // namespace

EditCaptureSettingsSection::EditCaptureSettingsSection(platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      enabled_(new QCheckBox("Learn from my edits", this)),
      summary_(secondaryText({}, -2, this))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(enabled_);
    column->addWidget(secondaryText(explanation, -1, this));
    column->addWidget(summary_);
    summary_->setObjectName("editCaptureSummary");
    reload();
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        defaults_.set(EditCaptureTelemetry::enabledKey, on);
        // Changes visibility only; the summary's wording dates from the last reload.
        summary_->setVisible(on);
    });
}

void EditCaptureSettingsSection::showEvent(QShowEvent* event)
{
    // Reads the setting and summary again, as either may have changed while the section was
    // hidden.
    reload();
    QWidget::showEvent(event);
}

void EditCaptureSettingsSection::reload()
{
    const bool on = defaults_.boolValue(EditCaptureTelemetry::enabledKey);
    // Keeps setChecked from emitting toggled, whose handler would write the value just read back
    // to the defaults.
    const QSignalBlocker quiet(enabled_);
    enabled_->setChecked(on);
    summary_->setText(qtText(EditCaptureTelemetry::summaryText(defaults_)));
    summary_->setVisible(on);
}

} // namespace tarnwell
