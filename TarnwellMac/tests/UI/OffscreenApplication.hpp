#pragma once

#include <QApplication>

namespace tarnwell::test {

// The one application object widget tests need, on the offscreen platform (no display).
inline QApplication& offscreenApplication()
{
    static int argc = 1;
    static char name[] = "tarnwell-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: torn down by the exit handlers, after Qt's own statics, it crashes in the
    // input devices' destructors once a window has been shown.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace tarnwell::test
