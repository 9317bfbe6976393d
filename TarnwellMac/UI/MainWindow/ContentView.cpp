/*
 * Lays out the sidebar and the detail column and keeps both in step with the view model. A click
 * in the sidebar publishes selectedTab, whose subscription calls showScreen() to replace the
 * screen, move the sidebar row and set the title; a tab selected through the model takes the same
 * path. The sheet works likewise: its closing goes to the model, and showSheet() acts on what the
 * model publishes. The sidebar and detail must exist before the subscriptions and the first
 * showScreen(), which use their widgets.
 */
#include "TarnwellMac/UI/MainWindow/ContentView.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>

#include <algorithm>

namespace tarnwell {

namespace {

// The desktop's key for the settings, as the settings link's help text names it.
constexpr std::string_view settingsShortcut = "Ctrl+,";

} // namespace

ContentView::ContentView(Services services, ContentScreens screens, std::unique_ptr<ContentPermissions> permissions,
                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), screens_(std::move(screens)), model_(std::move(permissions))
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(makeSidebar());
    split->addWidget(makeDetail(std::move(openSettings)));
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 10'000});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(split);

    tabSubscription_ = model_.selectedTab.subscribe([this](SidebarTab tab) { showScreen(tab); });
    sheetSubscription_ = model_.showPermissionsSheet.subscribe([this](bool shown) { showSheet(shown); });
    dotSubscription_ = model_.permissionMissing.subscribe([this](bool missing) { dot_->setVisible(missing); });
    // The dot and the first screen are set from the current values here, without waiting for a
    // publish. The sheet is left to showEvent().
    dot_->setVisible(model_.permissionMissing.get());
    showScreen(model_.selectedTab.get());
}

ContentView::~ContentView()
{
    // The sheet's close signal must not reach a half-destroyed view.
    if (sheet_ != nullptr) {
        sheet_->disconnect(this);
    }
}

QWidget* ContentView::makeSidebar()
{
    sidebar_ = new QListWidget(this);
    sidebar_->setObjectName("sidebar");
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);
    for (SidebarTab tab : allSidebarTabs) {
        sidebar_->addItem(new QListWidgetItem(systemImage(systemImage(tab)), qtText(rawValue(tab))));
    }
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row also changes when showScreen() sets it; a row whose tab is already selected
        // publishes nothing, so its screen is not built a second time. Qt reports -1 when no row
        // is current, which must not index the array.
        if (row >= 0 && allSidebarTabs[static_cast<std::size_t>(row)] != model_.selectedTab.get()) {
            model_.selectedTab = allSidebarTabs[static_cast<std::size_t>(row)];
        }
    });
    return sidebar_;
}

QWidget* ContentView::makeDetail(std::function<void()> openSettings)
{
    auto* detail = new QWidget(this);
    detailColumn_ = new QVBoxLayout(detail);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);

    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(8, 6, 8, 6);
    toolbar->addStretch();
    auto* link = new QToolButton(detail);
    link->setObjectName("settingsLink");
    link->setIcon(systemImage("gearshape"));
    link->setToolTip("Settings (" + qtText(settingsShortcut) + ")");
    link->setAutoRaise(true);
    connect(link, &QToolButton::clicked, this, openSettings);
    // The desktop's own shortcut for the settings, as the help text promises.
    auto* shortcut = new QShortcut(QKeySequence(qtText(settingsShortcut)), this);
    connect(shortcut, &QShortcut::activated, this, openSettings);
    toolbar->addWidget(link);
    detailColumn_->addLayout(toolbar);

    // The warning dot: top-trailing on the icon, shifted 3 points right and 3 up.
    dot_ = new QLabel("●", link);
    dot_->setObjectName("permissionDot");
    dot_->setStyleSheet("color: #FF9500; font-size: 7pt;");
    dot_->adjustSize();
    const QSize icon = link->iconSize();
    // With a 30 by 30 size hint, a 16 pixel icon and a dot 8 wide and 12 high, iconRight is 23 and
    // iconTop 7. The dot's x is then 23 - 4 + 3 = 22, and its y, 7 - 6 - 3 = -2, is raised to 0 so
    // that the link does not clip it.
    const int iconRight = (link->sizeHint().width() + icon.width()) / 2;
    const int iconTop = (link->sizeHint().height() - icon.height()) / 2;
    dot_->move(iconRight - dot_->width() / 2 + 3, std::max(0, iconTop - dot_->height() / 2 - 3));
    return detail;
}

// A tab added to SidebarTab needs a case here, since showScreen() uses the result without checking
// it for null.
std::unique_ptr<QWidget> ContentView::makeScreen(SidebarTab tab) const
{
    switch (tab) {
    case SidebarTab::history:
        return screens_.history(services_.dbManager);
    case SidebarTab::insights:
        return screens_.insights(services_.dbManager, services_.syncManager, services_.apiClient);
    case SidebarTab::vocabulary:
        return screens_.vocabulary();
    }
    return nullptr;
}

void ContentView::showScreen(SidebarTab tab)
{
    // The previous screen goes with its state; the new one starts from its own.
    delete screen_;
    // release() hands the screen over to Qt: setParent() gives it an owner, and the layout then
    // moves it under the detail widget.
    screen_ = makeScreen(tab).release();
    screen_->setParent(this);
    screen_->setObjectName("screen");
    detailColumn_->addWidget(screen_, 1);
    screen_->show();
    // A tab's row is its place in allSidebarTabs, the order in which makeSidebar() added the
    // items: the second tab gives row 1.
    const auto row =
        static_cast<int>(std::find(allSidebarTabs.begin(), allSidebarTabs.end(), tab) - allSidebarTabs.begin());
    sidebar_->setCurrentRow(row);
    window()->setWindowTitle(qtText(rawValue(tab)));
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again when the window is hidden and shown; the model hears of the first
    // alone. The title is set again because the view may have moved to another window since the
    // constructor.
    if (!appeared_) {
        appeared_ = true;
        window()->setWindowTitle(qtText(rawValue(model_.selectedTab.get())));
        model_.appeared();
    }
}

void ContentView::showSheet(bool shown)
{
    if (!shown) {
        if (sheet_ != nullptr) {
            // Disconnected first, so that a sheet already given up cannot report its closing to
            // the model. Deletion is deferred because the request can come from the sheet's own
            // close button or finished signal, while its code is still running.
            sheet_->disconnect(this);
            sheet_->deleteLater();
            sheet_ = nullptr;
        }
        return;
    }
    if (sheet_ != nullptr) {
        return;
    }
    // The window is the sheet's parent, not this view, so the sheet can outlive the view.
    sheet_ = new QDialog(window(), Qt::Sheet);
    sheet_->setObjectName("permissionsSheet");
    sheet_->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet_);
    column->addWidget(
        screens_.permissionsSheet(model_.permissions(), [this] { model_.dismissPermissionsSheet(); }).release());
    // Escape or the window's own close button.
    connect(sheet_, &QDialog::finished, this, [this] { model_.permissionsSheetClosed(); });
    sheet_->show();
}

} // namespace tarnwell
