#include "TarnwellMac/Main/ApplicationEnd.hpp"

#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "Platform/Foundation/Console.hpp"

#include <QApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace tarnwell {

namespace {

constexpr std::array<int, 3> endSignals = {SIGTERM, SIGINT, SIGHUP};
// What an X thread writes to the pipe; a signal writes its own number.
constexpr char displayLostByte = 0;
// Qt's warning, on the main thread, just before it calls exit(1) for its own broken connection.
constexpr const char* qtConnectionBroke = "The X11 connection broke";

std::atomic<int> pipeInput{-1};
ApplicationEnd* current = nullptr;

void writeToPipe(char byte)
{
    const int saved = errno;
    [[maybe_unused]] const auto written = write(pipeInput.load(), &byte, 1);
    errno = saved;
}

extern "C" void onEndSignal(int number)
{
    writeToPipe(static_cast<char>(number));
}

} // namespace

ApplicationEnd::Pipe ApplicationEnd::openPipe()
{
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot make the pipe that ends the application: ") +
                                 std::strerror(errno));
    }
    return Pipe{platform::FileDescriptor(ends[0]), platform::FileDescriptor(ends[1])};
}

ApplicationEnd::ApplicationEnd(QApplication& qt, std::function<void()> finish)
    : finish_(std::move(finish)), pipe_(openPipe()), notifier_(pipe_.output.get(), QSocketNotifier::Read)
{
    current = this;
    pipeInput = pipe_.input.get();
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readPipe(); });
    struct sigaction action {};
    action.sa_handler = &onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < endSignals.size(); ++i) {
        sigaction(endSignals[i], &action, &previousActions_[i]);
    }
    // Qt's own connection too: its I/O-error handler would end the process from any thread.
    platform::X11DisplayLoss::install();
    if (auto* x11 = qt.nativeInterface<QNativeInterface::QX11Application>()) {
        platform::X11DisplayLoss::watch(x11->display(), nullptr);
    }
    platform::X11DisplayLoss::setListener([] { writeToPipe(displayLostByte); });
    previousHandler_ = qInstallMessageHandler(&ApplicationEnd::onQtMessage);
}

ApplicationEnd::~ApplicationEnd()
{
    finishOnce();
    qInstallMessageHandler(previousHandler_);
    platform::X11DisplayLoss::setListener({});
    for (std::size_t i = 0; i < endSignals.size(); ++i) {
        sigaction(endSignals[i], &previousActions_[i], nullptr);
    }
    pipeInput = -1;
    current = nullptr;
}

void ApplicationEnd::readPipe()
{
    char byte = 0;
    while (read(pipe_.output.get(), &byte, 1) == 1) {
        if (byte == displayLostByte) {
            endAfterDisplayLoss();
        }
        platform::Console::write("[App] Ending on signal " + std::to_string(byte) + " (" + strsignal(byte) + ")");
        QApplication::quit();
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
