#pragma once

#include <QApplication>

namespace tarnwell::test {

// The one application object widget tests need, on the offscreen platform (no display). It is
// never destroyed: Qt's clean-up at exit runs after the icon caches it reads are gone.
inline QApplication& offscreenApplication()
{
    static int argc = 1;
    static char name[] = "tarnwell-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace tarnwell::test
