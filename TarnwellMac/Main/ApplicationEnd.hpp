#pragma once

#include "Platform/Foundation/FileDescriptor.hpp"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <functional>

class QApplication;

namespace tarnwell {

// How the application ends, whatever ends it, acted on by the main thread in one place. Ctrl+Q
// ends the event loop; SIGTERM, SIGINT and SIGHUP (a session's end, `systemctl --user stop`,
// `kill`) only write to a pipe the event loop watches, which then ends the loop the same way:
// `finish` runs as this object goes and the process ends with status 0. The X server's going is
// met by Qt on the main thread, where Qt would end the process at once, or by an X thread of
// ours, which only writes to the same pipe: either way the main thread says so in one log line,
// runs `finish` there and then, and ends the process with displayLostStatus, without the static
// destructors that would run under threads still at work.
class ApplicationEnd {
public:
    static constexpr int displayLostStatus = 1;

    // `finish` ends what the application holds (a dictation under way kept, the clipboard handed
    // over, the history closed, the transfers ended), on the main thread, once. One at a time.
    ApplicationEnd(QApplication& qt, std::function<void()> finish);
    // Runs `finish` unless it ran, then gives the signals and Qt's messages back to their handlers.
    ~ApplicationEnd();
    ApplicationEnd(const ApplicationEnd&) = delete;
    ApplicationEnd& operator=(const ApplicationEnd&) = delete;

private:
    struct Pipe {
        platform::FileDescriptor output; // the main thread reads
        platform::FileDescriptor input;  // signal handlers and X threads write
    };
    // A non-blocking pipe; throws std::runtime_error when none can be made.
    static Pipe openPipe();

    // On the main thread: what the pipe brought.
    void readPipe();
    [[noreturn]] void endAfterDisplayLoss();
    void finishOnce();
    static void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    std::function<void()> finish_;
    bool finished_ = false;
    Pipe pipe_;
    QSocketNotifier notifier_; // goes before the pipe closes
    std::array<struct sigaction, 3> previousActions_{};
    QtMessageHandler previousHandler_ = nullptr;
};

} // namespace tarnwell
