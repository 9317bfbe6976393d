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
    static QApplication application(argc, argv);
    return application;
}

} // namespace tarnwell::test
