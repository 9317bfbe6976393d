#include "TarnwellMac/Main/ApplicationEnd.hpp"

#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "Platform/Foundation/Console.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

#include <X11/Xlib.h>

namespace tarnwell {

namespace {

// What an X thread writes to the pipe; a signal writes its own number.
constexpr char displayLostByte = 0;
// Qt's warning, on the main thread, just before it calls exit(1) for its own broken connection.
constexpr const char* qtConnectionBroke = "The X11 connection broke";

ApplicationEnd* current = nullptr;

} // namespace

ApplicationEnd::ApplicationEnd(QApplication& qt, const EndPipe& pipe, std::function<void()> finish)
    : finish_(std::move(finish)), notifier_(pipe.output(), QSocketNotifier::Read)
{
    current = this;
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readPipe(); });
    // Qt's own connection too: its I/O-error handler would end the process from any thread.
    platform::X11DisplayLoss::install();
    if (auto* x11 = qt.nativeInterface<QNativeInterface::QX11Application>()) {
        qtDisplay_ = x11->display();
        platform::X11DisplayLoss::watch(qtDisplay_, nullptr);
    }
    platform::X11DisplayLoss::setListener([this](const platform::X11DisplayLoss::Loss& loss) { onDisplayLoss(loss); },
                                          mainThread_);
    previousHandler_ = qInstallMessageHandler(&ApplicationEnd::onQtMessage);
    // Last: a signal from here on waits for what the start has made.
    EndPipe::watched();
}

ApplicationEnd::~ApplicationEnd()
{
    finishOnce();
    qInstallMessageHandler(previousHandler_);
    platform::X11DisplayLoss::setListener({});
    current = nullptr;
}

void ApplicationEnd::endIfDisplayLost()
{
    // A round trip on Qt's connection meets a loss no thread has met yet.
    if (qtDisplay_ != nullptr) {
        XSync(qtDisplay_, False);
    }
    if (displayLost_) {
        endAfterDisplayLoss();
    }
}

void ApplicationEnd::readPipe()
{
    char byte = 0;
    while (read(notifier_.socket(), &byte, 1) == 1) {
        if (byte == displayLostByte) {
            endAfterDisplayLoss();
        }
        if (std::exchange(ending_, true)) {
            EndPipe::sayIgnored(byte);
            continue;
        }
        EndPipe::endBegan();
        platform::Console::write("[App] Ending on signal " + std::to_string(byte) + " (" + strsignal(byte) + ")");
        QApplication::quit();
    }
}

void ApplicationEnd::onDisplayLoss(const platform::X11DisplayLoss::Loss& loss)
{
    displayLost_ = true;
    // On the main thread the caller would go on over the lost connection (Qt's does, and falls):
    // the process ends here, unless its end is already under way on this thread and the caller can
    // go on; one that cannot would leave Xlib to exit.
    if (std::this_thread::get_id() == mainThread_ && (!finished_ || !loss.callerGoesOn)) {
        endAfterDisplayLoss();
    }
    if (loss.first) {
        EndPipe::post(displayLostByte);
    }
}

void ApplicationEnd::endAfterDisplayLoss()
{
    // Met again while finishing, the loss ends the process as it stands.
    if (!finished_) {
        platform::Console::write("[App] The X display went away; the application ends");
        finishOnce();
    }
    std::fflush(nullptr);
    std::_Exit(displayLostStatus);
}

void ApplicationEnd::finishOnce()
{
    if (!std::exchange(finished_, true)) {
        ending_ = true;
        EndPipe::endBegan();
        finish_();
    }
}

void ApplicationEnd::onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (current == nullptr) {
        return;
    }
    // Qt ends the process when this returns.
    if (type == QtWarningMsg && message.startsWith(qtConnectionBroke)) {
        current->endAfterDisplayLoss();
    }
    current->previousHandler_(type, context, message);
}

} // namespace tarnwell
