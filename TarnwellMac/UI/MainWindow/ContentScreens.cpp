/*
 * Supplies makers that ignore the services they are given and return a placeholder titled with the
 * tab's raw value, or a permissions sheet whose close button runs the dismissal action.
 */
#include "TarnwellMac/UI/MainWindow/ContentScreens.hpp"

#include "TarnwellMac/UI/MainWindow/SidebarTab.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"

#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

std::unique_ptr<QWidget> placeholder(SidebarTab tab)
{
    return std::make_unique<ScreenPlaceholder>(qtText(rawValue(tab)));
}

std::unique_ptr<QWidget> sheetPlaceholder(std::function<void()> onDismiss)
{
    auto sheet = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(sheet.get());
    column->addWidget(new ScreenPlaceholder("Permissions", sheet.get()));
    auto* close = new QPushButton("Close", sheet.get());
    close->setObjectName("closeButton");
    // The connection has no context object, so it lasts as long as the button: whatever onDismiss
    // captures must live as long as the sheet, or the sheet must be gone first.
    QObject::connect(close, &QPushButton::clicked, std::move(onDismiss));
    column->addWidget(close, 0, Qt::AlignRight);
    return sheet;
}

} // namespace

ContentScreens ContentScreens::placeholders()
{
    return {
        .history = [](auto) { return placeholder(SidebarTab::history); },
        .insights = [](auto, auto, auto) { return placeholder(SidebarTab::insights); },
        .vocabulary = [] { return placeholder(SidebarTab::vocabulary); },
        .permissionsSheet = [](ContentPermissions&,
                               std::function<void()> onDismiss) { return sheetPlaceholder(std::move(onDismiss)); },
    };
}

} // namespace tarnwell
