// The desktop application's entry point.
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Net/TransferLoopShutdown.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "TarnwellMac/App/LogRedirection.hpp"
#include "TarnwellMac/Main/ApplicationEnd.hpp"
#include "TarnwellMac/Main/DesktopApplication.hpp"
#include "TarnwellMac/Main/InterruptedWrites.hpp"
#include "TarnwellMac/Main/SingleInstance.hpp"
#include "TarnwellMac/Main/SingleInstanceLockError.hpp"
#include "TarnwellMac/UI/Shared/ApplicationIcon.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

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
    QApplication::setDesktopFileName("tarnwell");
    QApplication::setWindowIcon(tarnwell::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // A second start only brings the running copy forward.
    std::unique_ptr<tarnwell::SingleInstance> instance;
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
    // Ends after the application, whose main executor is closed by then: the transfers it stops
    // resume nothing of its, so a dictation cut at quit keeps its recording as it stands.
    std::optional<platform::TransferLoopShutdown> transfersEnd(std::in_place);
    std::optional<tarnwell::DesktopApplication> application;
    // Before the application: a signal during its start ends it as soon as its event loop runs.
    const tarnwell::ApplicationEnd end(qt, [&application, &transfersEnd] {
        application.reset();
        transfersEnd.reset();
    });
    application.emplace(qt);
    instance->onActivate([&application] { application->bringForward(); });
    application->show();
    return QApplication::exec();
}
