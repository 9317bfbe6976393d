// The desktop application's entry point.
#include "Platform/AppKit/X11Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Net/TransferLoopShutdown.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellMac/App/LogRedirection.hpp"
#include "TarnwellMac/Main/ApplicationEnd.hpp"
#include "TarnwellMac/Main/DesktopApplication.hpp"
#include "TarnwellMac/Main/EndPipe.hpp"
#include "TarnwellMac/Main/InterruptedWrites.hpp"
#include "TarnwellMac/Main/SingleInstance.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"
#include "TarnwellMac/Main/ToolkitAccessibilityGate.hpp"
#include "TarnwellMac/UI/Shared/ApplicationIcon.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <X11/Xlib.h>

namespace {

// Whether the X server of DISPLAY takes a connection: Qt aborts the process where it does not.
bool displayAnswers()
{
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> probe(XOpenDisplay(nullptr), &XCloseDisplay);
    return probe != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // First: from here on SIGTERM, SIGINT and SIGHUP end the application in order, whatever the
    // start is doing.
    const tarnwell::EndPipe endPipe;
    // Every desktop backend here speaks X11.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tarnwell: no X11 display (DISPLAY is not set); start it inside an X11 session\n");
        return 1;
    }
    if (!displayAnswers()) {
        std::fprintf(stderr, "tarnwell: cannot open the X11 display %s; start it inside an X11 session\n", display);
        return 1;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Tarnwell");
    QApplication::setDesktopFileName("tarnwell");
    QApplication::setWindowIcon(tarnwell::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // Ends after the application, whose main executor is closed by then: the transfers it stops
    // resume nothing of its, so a dictation cut at quit keeps its recording as it stands.
    std::optional<platform::TransferLoopShutdown> transfersEnd;
    std::optional<tarnwell::DesktopApplication> application;
    std::unique_ptr<tarnwell::SingleInstance> instance;
    // As soon as Qt holds the display: its loss ends whatever of the start is made by then.
    tarnwell::ApplicationEnd end(qt, endPipe, [&application, &transfersEnd] {
        application.reset();
        transfersEnd.reset();
    });
    // Asked while the rest of the start goes on; Qt's bridge waits for the answer before any widget.
    tarnwell::ToolkitAccessibilityGate accessibility(qt);
    // A second start only brings the running copy forward.
    try {
        instance = tarnwell::SingleInstance::claim();
    } catch (const tarnwell::SingleInstanceLockError& error) {
        std::fprintf(stderr, "tarnwell: %s\n", error.what());
        return 1;
    }
    if (!instance) {
        return 0;
    }
    // Before anything is built, so the start-up's own lines land in the log file too.
    tarnwell::LogRedirection::redirectOutputToLogFile(platform::Paths::applicationSupport(),
                                                      platform::SystemClock::shared().wallNow());
    // While this copy holds the lock and before anything saves: no write of ours is under way.
    tarnwell::InterruptedWrites::removeLeftovers(platform::Env::process());
    transfersEnd.emplace();
    accessibility.admitBridge();
    try {
        application.emplace(qt);
    } catch (const platform::X11Error&) {
        // A connection of ours that cannot open: the display may have gone during the start.
        end.endIfDisplayLost();
        throw;
    }
    // An activation that arrives once the end has begun finds no application to bring forward.
    instance->onActivate([&application] {
        if (application) {
            application->bringForward();
        }
    });
    application->show();
    return QApplication::exec();
}
