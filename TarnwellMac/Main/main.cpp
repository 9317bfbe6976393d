// The desktop application's entry point.
#include "TarnwellMac/Main/DesktopApplication.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Every desktop backend here speaks X11.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tarnwell: no X11 display (DISPLAY is not set); start it inside an X11 session\n");
        return 1;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Tarnwell");
    QApplication::setQuitOnLastWindowClosed(false);
    tarnwell::DesktopApplication application(qt);
    application.show();
    return QApplication::exec();
}
