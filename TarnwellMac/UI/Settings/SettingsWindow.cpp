#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"

#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/SystemImage.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnwell {

SettingsWindow::SettingsWindow(SettingsTabs tabs, QWidget* parent) : QWidget(parent, Qt::Window)
{
    tabs_ = new QTabWidget(this);
    tabs_->setMinimumSize(minimumContentSize);
    // All six tabs stay in view, as the toolbar of a settings window would show them.
    tabs_->setUsesScrollButtons(false);
    for (const SettingsTabs::Tab& tab : tabs.tabs) {
        tabs_->addTab(tab.make().release(), systemImage(tab.systemImage), qtText(tab.label));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { setWindowTitle(tabs_->tabText(index)); });
    setWindowTitle(tabs_->tabText(tabs_->currentIndex()));
}

void SettingsWindow::bringForward()
{
    show();
    raise();
    activateWindow();
}

} // namespace tarnwell
