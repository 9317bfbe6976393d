/*
 * Builds the permissions screen from the shared settings layout and keeps its footer in step with
 * the model. The constructor stacks header, rows and footer once; afterwards this class changes
 * only the footer, through renderFooter(), each time the model publishes anyMissing. The view
 * holds the model by reference, so the model must outlive it.
 */
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"

#include "TarnwellMac/UI/Settings/PermissionRow.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tarnwell {

namespace layout = SettingsScreenLayout;

PermissionsView::PermissionsView(PermissionsViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    QBoxLayout* column = layout::column(*this);
    QBoxLayout* header =
        layout::header(*column, "shield.lefthalf.filled", PermissionsViewModel::title, PermissionsViewModel::subtitle);
    if (model_.hasDismiss()) {
        auto* close = new QPushButton(this);
        close->setObjectName("closeButton");
        close->setFlat(true);
        close->setText(layout::symbol("xmark.circle.fill"));
        close->setStyleSheet(QString("font-size: %1px; color: %2; border: none;")
                                 .arg(layout::title3Size)
                                 .arg(layout::colourName(StateColour::secondary)));
        QObject::connect(close, &QPushButton::clicked, this, [this] { model_.dismiss(); });
        header->addWidget(close, 0, Qt::AlignTop);
    }
    layout::divider(*column);
    for (std::size_t index = 0; index < PermissionsViewModel::rows.size(); ++index) {
        // Dividers go between rows only: three rows get two inset ones, before the second and the
        // third.
        if (index > 0) {
            layout::divider(*column, 52);
        }
        auto* row = new PermissionRow(model_, PermissionsViewModel::rows[index], this);
        row->setObjectName(qtText(PermissionsViewModel::rows[index].name));
        column->addWidget(row);
    }
    layout::divider(*column);
    layout::footer(*column, "info.circle", StateColour::secondary, PermissionsViewModel::missingFooter);
    // layout::footer() returns only its row, so the two labels are looked up by the object names
    // it gives them. Renaming them there would leave null pointers here.
    footerIcon_ = findChild<QLabel*>("footerIcon");
    footer_ = findChild<QLabel*>("footer");
    column->addStretch(1);

    // Subscribed after both labels are found, since renderFooter() dereferences them unchecked.
    subscription_ = model_.anyMissing.subscribe([this](bool anyMissing) { renderFooter(anyMissing); });
    // The footer was built with the missing text, so the current value is drawn now instead of at
    // the next change.
    renderFooter(model_.anyMissing.get());
}

void PermissionsView::renderFooter(bool anyMissing)
{
    footerIcon_->setText(layout::symbol(anyMissing ? "info.circle" : "checkmark.seal.fill"));
    layout::setIconColour(*footerIcon_, layout::captionSize + 2,
                          anyMissing ? StateColour::secondary : StateColour::green);
    footer_->setText(qtText(anyMissing ? PermissionsViewModel::missingFooter : PermissionsViewModel::grantedFooter));
}

} // namespace tarnwell
