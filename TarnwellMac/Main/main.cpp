// The desktop application's entry point.
#include "Platform/AppKit/X11Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Net/TransferLoopShutdown.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellMac/App/LogRedirection.hpp"
#include "TarnwellMac/Main/ApplicationEnd.hpp"
#include "TarnwellMac/Main/DesktopApplication.hpp"
#include "TarnwellMac/Main/DisplayAtStart.hpp"
#include "TarnwellMac/Main/EndPipe.hpp"
#include "TarnwellMac/Main/InterruptedWrites.hpp"
#include "TarnwellMac/Main/SingleInstance.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"
#include "TarnwellMac/Main/ToolkitAccessibilityGate.hpp"
#include "TarnwellMac/UI/Shared/ApplicationIcon.hpp"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    // First: from here on SIGTERM, SIGINT and SIGHUP end the application, whatever the start is
    // doing: at once while nothing is held, in order once ApplicationEnd watches them.
    const tarnwell::EndPipe endPipe;
    // Every desktop backend here speaks X11.
    if (!tarnwell::DisplayAtStart::answers()) {
        return tarnwell::DisplayAtStart::missingStatus;
    }
    // Qt's own connection failing, the display gone since the check, ends the same way.
    std::optional<tarnwell::DisplayAtStart> connecting(std::in_place);
    QApplication qt(argc, argv);
    connecting.reset();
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
