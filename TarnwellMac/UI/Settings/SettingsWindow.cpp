/*
 * Keeps one empty holder page per tab and puts a live screen only in the current one.
 * Construction, a tab change and reopening a hidden window all end in renewScreen, which deletes
 * the old screens and then asks the current tab's maker for a new one. Page order and maker order
 * must match, since one index serves both.
 */
#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"
#include "TarnwellMac/UI/Shared/WindowFront.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnwell {

SettingsWindow::SettingsWindow(SettingsTabs tabs, QWidget* parent)
    : QWidget(parent, Qt::Window), makers_(std::move(tabs))
{
    tabs_ = new QTabWidget(this);
    tabs_->setMinimumSize(minimumContentSize);
    // All six tabs stay in view, as the toolbar of a settings window would show them.
    tabs_->setUsesScrollButtons(false);
    for (const SettingsTabs::Tab& tab : makers_.tabs) {
        // The tab's page; it holds the screen while the tab is in view.
        auto* holder = new QWidget(tabs_);
        auto* fill = new QVBoxLayout(holder);
        fill->setContentsMargins(0, 0, 0, 0);
        tabs_->addTab(holder, systemImage(tab.systemImage), qtText(tab.label));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);
    // Connected after the pages are in: the first addTab already changes the current index, and
    // the two calls below do that work once instead.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        setWindowTitle(tabs_->tabText(index));
        renewScreen();
    });
    setWindowTitle(tabs_->tabText(tabs_->currentIndex()));
    renewScreen();
}

QWidget* SettingsWindow::screen(int index) const
{
    QLayout* fill = tabs_->widget(index)->layout();
    return fill->count() == 0 ? nullptr : fill->itemAt(0)->widget();
}

void SettingsWindow::renewScreen()
{
    for (int index = 0; index < tabs_->count(); ++index) {
        delete screen(index);
    }
    const int current = tabs_->currentIndex();
    // The layout reparents the screen to its holder, which owns it from here on.
    tabs_->widget(current)->layout()->addWidget(makers_.tabs[static_cast<std::size_t>(current)].make().release());
}

void SettingsWindow::bringForward()
{
    // A window already on view keeps its screen, with whatever has been typed into it.
    if (!isVisible()) {
        renewScreen();
    }
    bringToFront(*this);
}

} // namespace tarnwell
