/*
 * Clears only the minimised flag, keeping states such as maximised, before showing and activating.
 */
#include "TarnwellMac/UI/Shared/WindowFront.hpp"

#include <QWidget>

namespace tarnwell {

void bringToFront(QWidget& window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace tarnwell
