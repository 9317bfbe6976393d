#pragma once

#include <QString>
#include <QWidget>

#include <cstdlib>

namespace tarnwell::test {

// Saves the widget, laid out at `size` (else its preferred size), as <name>.png into the folder named by
// TARNWELL_SCREENSHOTS, for a reviewer to look at; does nothing when the variable is not set.
inline void saveScreenshot(QWidget& widget, const char* name, QSize size = {})
{
    const char* folder = std::getenv("TARNWELL_SCREENSHOTS");
    if (folder == nullptr) {
        return;
    }
    widget.resize(size.isValid() ? size : widget.sizeHint().expandedTo(widget.minimumSize()));
    widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

} // namespace tarnwell::test
