/*
 * Shows one permission and offers the action its state calls for. Name, badge and subtitle are set
 * once in the constructor from the row description, while render sets what depends on the status
 * the model publishes. Both buttons exist from the start, and render changes their visibility
 * instead of building new ones. A click hands the permission to the model, and the row itself
 * changes nothing until a status arrives.
 */
#include "TarnwellMac/UI/Settings/PermissionRow.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Settings/SettingsScreenLayout.hpp"
#include "TarnwellMac/UI/Settings/StatusIndicator.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace layout = SettingsScreenLayout;
using Action = PermissionsViewModel::Action;

namespace {

QLabel* requiredBadge(QWidget* parent)
{
    auto* badge = new QLabel(qtText(PermissionsViewModel::requiredBadge), parent);
    badge->setObjectName("requiredBadge");
    // An alpha of 38 out of 255 is about 15 percent, a pale tint behind the text.
    badge->setStyleSheet(QString("font-size: 9px; font-weight: 600; color: %1; background: rgba(255, 59, 48, 38);"
                                 "padding: 2px 5px; border-radius: 4px;")
                             .arg(layout::colourName(StateColour::red)));
    return badge;
}

QPushButton* smallButton(Action action, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(qtText(PermissionsViewModel::actionTitle(action)), parent);
    // An action other than `grant` gets the settings name, so the two buttons can be found
    // separately.
    button->setObjectName(action == Action::grant ? "grantButton" : "openSettingsButton");
    // In a dialog, the default button is the one Enter presses.
    button->setDefault(prominent);
    button->setStyleSheet(prominent ? QString("font-size: 11px; padding: 2px 8px; color: white; background: %1;"
                                              "border-radius: 4px;")
                                          .arg(layout::colourName(StateColour::blue))
                                    : QString("font-size: 11px; padding: 2px 8px;"));
    return button;
}

} // namespace

PermissionRow::PermissionRow(PermissionsViewModel& model, const PermissionsViewModel::Row& row, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(layout::margin, 12, layout::margin, 12);
    line->setSpacing(12);
    icon_ = layout::icon(row.icon, layout::title3Size, StateColour::secondary, this);
    icon_->setObjectName("icon");
    // The fixed width with centring lines up the names of rows whose symbols differ in width.
    icon_->setFixedWidth(layout::iconColumnWidth);
    icon_->setAlignment(Qt::AlignCenter);
    line->addWidget(icon_);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    auto* name = new QLabel(qtText(row.name), this);
    name->setObjectName("name");
    name->setStyleSheet(QString("font-size: %1px; font-weight: 500;").arg(layout::bodySize));
    titleRow->addWidget(name);
    if (row.isRequired) {
        titleRow->addWidget(requiredBadge(this));
    }
    titleRow->addStretch(1);
    auto* subtitle = new QLabel(qtText(model_.rowSubtitle(row)), this);
    subtitle->setObjectName("subtitle");
    subtitle->setStyleSheet(layout::captionStyle());
    subtitle->setWordWrap(true);
    texts->addLayout(titleRow);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);

    auto* trailing = new QHBoxLayout();
    trailing->setSpacing(8);
    indicator_ = new StatusIndicator(this);
    grantButton_ = smallButton(Action::grant, true, this);
    openSettingsButton_ = smallButton(Action::openSettings, false, this);
    trailing->addWidget(indicator_);
    trailing->addWidget(grantButton_);
    trailing->addWidget(openSettingsButton_);
    line->addLayout(trailing);

    // Copied out so that the click callbacks do not refer to `row`, which may be gone once the
    // constructor has returned. They do use `model_`, a reference, so the model must outlive this
    // row.
    const Permission permission = row.permission;
    QObject::connect(grantButton_, &QPushButton::clicked, this, [this, permission] { model_.press(permission); });
    QObject::connect(openSettingsButton_, &QPushButton::clicked, this,
                     [this, permission] { model_.press(permission); });
    // Must follow the creation of the icon, indicator and buttons, whose pointers render uses. As
    // a member, the subscription is destroyed before QWidget's destructor deletes those children.
    // The render call below draws the status held now.
    subscription_ = model_.published(permission).subscribe([this](PermissionStatus status) { render(status); });
    render(model_.status(permission));
}

void PermissionRow::render(PermissionStatus status)
{
    const auto shown = PermissionsViewModel::display(status);
    // The icon's colour is chosen here and not taken from `shown.colour`, which goes to the
    // indicator.
    layout::setIconColour(*icon_, layout::title3Size,
                          status == PermissionStatus::granted ? StateColour::blue : StateColour::secondary);
    indicator_->show(shown.label, shown.colour);
    // The two tests compare one action with different values, so at most one button is visible; an
    // action that is neither hides both.
    grantButton_->setVisible(shown.action == Action::grant);
    openSettingsButton_->setVisible(shown.action == Action::openSettings);
}

} // namespace tarnwell
