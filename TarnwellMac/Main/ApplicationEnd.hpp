#pragma once

#include "Platform/AppKit/X11DisplayLoss.hpp"
#include "TarnwellMac/Main/EndPipe.hpp"

#include <QSocketNotifier>

#include <atomic>
#include <functional>
#include <thread>

class QApplication;

namespace tarnwell {

// How the application ends, whatever ends it, acted on by the main thread in one place.
//
// Ctrl+Q ends the event loop, and `finish` runs as this object goes. SIGTERM, SIGINT and SIGHUP (a
// session's end, `systemctl --user stop`, `kill`) reach the event loop through the EndPipe, which
// then ends the loop the same way, with status 0; one during the start does so once the start is
// done (before this object is made the start holds nothing, and the pipe ends the process at
// once), one during the end is only logged.
//
// The X server's going is met by Qt on the main thread, by Xlib on the main thread in the middle
// of a call, or by an X thread of ours, which only writes to the pipe. Either way the main thread
// says so in one log line, runs `finish` there and then, and ends the process with
// displayLostStatus, without the static destructors that would run under threads still at work;
// that holds from this object's making on, during the start too.
class ApplicationEnd {
public:
    static constexpr int displayLostStatus = 1;

    // `finish` ends what the application holds (a dictation under way kept, the clipboard handed
    // over, the history closed, the transfers ended), on the main thread, once; during the start,
    // what the start has made so far. One at a time; `pipe` outlives it.
    ApplicationEnd(QApplication& qt, const EndPipe& pipe, std::function<void()> finish);
    // Runs `finish` unless it ran, then gives Qt's messages and the display's loss back.
    ~ApplicationEnd();
    ApplicationEnd(const ApplicationEnd&) = delete;
    ApplicationEnd& operator=(const ApplicationEnd&) = delete;

    // For a start step that failed on the X display: when the display has gone, ends the process
    // as its loss does; returns when it is still there.
    void endIfDisplayLost();

private:
    // On the main thread: what the pipe brought.
    void readPipe();
    // On whichever thread met the loss, in the middle of an Xlib call.
    void onDisplayLoss(const platform::X11DisplayLoss::Loss& loss);
    [[noreturn]] void endAfterDisplayLoss();
    void finishOnce();
    static void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    std::function<void()> finish_;
    bool ending_ = false; // a signal or a quit began the end
    bool finished_ = false;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::atomic<bool> displayLost_{false};
    _XDisplay* qtDisplay_ = nullptr;
    QSocketNotifier notifier_;
    QtMessageHandler previousHandler_ = nullptr;
};

} // namespace tarnwell
