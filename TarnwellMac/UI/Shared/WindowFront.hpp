#pragma once

class QWidget;

namespace tarnwell {

// Shows `window` in front and gives it the focus, restoring it first when the user minimised it
// (raising a minimised window alone leaves it in the task bar).
void bringToFront(QWidget& window);

} // namespace tarnwell
