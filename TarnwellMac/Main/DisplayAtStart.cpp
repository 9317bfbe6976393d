#include "TarnwellMac/Main/DisplayAtStart.hpp"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>

namespace tarnwell {

namespace {

QtMessageHandler previousHandler = nullptr;

} // namespace

bool DisplayAtStart::answers()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tarnwell: no X11 display (DISPLAY is not set); start it inside an X11 session\n");
        return false;
    }
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> probe(XOpenDisplay(nullptr), &XCloseDisplay);
    if (probe == nullptr) {
        std::fprintf(stderr, "tarnwell: cannot open the X11 display %s; start it inside an X11 session\n", display);
        return false;
    }
    return true;
}

DisplayAtStart::DisplayAtStart()
{
    previousHandler = qInstallMessageHandler(&DisplayAtStart::onQtMessage);
}

DisplayAtStart::~DisplayAtStart()
{
    qInstallMessageHandler(previousHandler);
}

void DisplayAtStart::onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt aborts once this returns. Asked again rather than read from Qt's words: the display's
    // absence is said only where it holds, and a plugin that fails with the display there keeps
    // Qt's own message.
    if (type == QtFatalMsg && !answers()) {
        std::fflush(nullptr);
        std::_Exit(missingStatus);
    }
    previousHandler(type, context, message);
}

} // namespace tarnwell
