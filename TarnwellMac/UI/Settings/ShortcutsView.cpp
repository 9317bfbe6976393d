/*
 * Lays out the shortcuts screen and follows the model's refusal. The recorder control in the row
 * works on the same model as the view, so a recording made there changes the refusal line here
 * through the subscription. Each time the screen is shown, the model reads the registry again.
 */
#include "TarnwellMac/UI/Settings/ShortcutsView.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Settings/ShortcutRecorderControl.hpp"

#include <QBoxLayout>
#include <QLabel>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

namespace {

// The parent owns the label. Wrapping lets long texts, such as a refusal, grow downwards instead
// of widening the window.
QLabel* line(std::string_view text, const char* name, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(qtText(text), parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

} // namespace

ShortcutsView::ShortcutsView(ShortcutRecorderModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    QBoxLayout* column = layout::column(*this);
    layout::header(*column, "keyboard", title, subtitle);
    layout::divider(*column);

    auto* list = new QVBoxLayout();
    list->setContentsMargins(layout::margin, 12, layout::margin, 12);
    list->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    QLabel* icon = layout::icon("mic.fill", layout::title3Size, StateColour::blue, this);
    icon->setFixedWidth(layout::iconColumnWidth);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(
        line(rowTitle, "rowTitle", QString("font-size: %1px; font-weight: 500;").arg(layout::bodySize), this));
    texts->addWidget(line(rowSubtitle, "rowSubtitle", layout::captionStyle(), this));
    texts->addWidget(line(tip, "tip", layout::captionStyle(), this));
    // Built empty; the render call at the end of the constructor gives it its first text or hides
    // it.
    refusal_ =
        line("", "refusal",
             QString("font-size: %1px; color: %2;").arg(layout::captionSize).arg(layout::colourName(StateColour::red)),
             this);
    texts->addWidget(refusal_);
    row->addLayout(texts, 1);
    // The texts have stretch 1 and the control 0, so spare width goes to the texts.
    row->addWidget(new ShortcutRecorderControl(model_, this), 0, Qt::AlignVCenter);
    list->addLayout(row);
    column->addLayout(list);

    layout::divider(*column);
    layout::footer(*column, "info.circle", StateColour::secondary, footer);
    column->addStretch(1);

    // One function serves later changes and the first drawing. An empty refusal hides the label,
    // so no blank line is left under the tip.
    const auto render = [this](const std::string& refusal) {
        refusal_->setText(qtText(refusal));
        refusal_->setVisible(!refusal.empty());
    };
    subscription_ = model_.refusal.subscribe(render);
    render(model_.refusal.get());
}

void ShortcutsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Picks up a combination that changed in the registry while the screen was out of view; the
    // refusal is left as it was.
    model_.refresh();
}

} // namespace tarnwell
