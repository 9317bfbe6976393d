#pragma once

#include "Platform/Foundation/FileDescriptor.hpp"

namespace tarnwell {

// The pipe through which what ends the application reaches the main thread, open from main()'s
// first lines: SIGTERM, SIGINT and SIGHUP are caught from then on, so that no signal takes its
// default action while the start is under way. Until the main thread watches the pipe the process
// holds nothing an end must put in order, and a signal ends it at once with status 0, even in the
// middle of a call that waits on a frozen X server; from then on a signal only writes its number
// to the pipe, as an X thread that meets the display's loss does. Once the end has begun, a signal
// is only logged: the end is bounded already, and a second Ctrl+C must not cut it. A signal the
// process inherited as ignored (`nohup`) stays ignored. One per process.
class EndPipe {
public:
    // Makes the pipe and catches the signals not inherited as ignored; throws std::runtime_error
    // when no pipe can be made.
    EndPipe();
    // Closes the pipe. The signals stay caught, and are logged, until the process ends.
    ~EndPipe();
    EndPipe(const EndPipe&) = delete;
    EndPipe& operator=(const EndPipe&) = delete;

    // What the main thread reads: one byte per signal (its number) or per `post`.
    int output() const { return ends_.output.get(); }

    // From any thread, and from a signal handler: writes `byte`, dropped when the pipe is full or
    // already closed.
    static void post(char byte);
    // From here on the main thread watches the pipe: a signal is written to it, no longer ends the
    // process at once.
    static void watched();
    // From here on a signal is logged and goes no further.
    static void endBegan();
    // Logs that signal `number` came during the end, which goes on. Safe in a signal handler.
    static void sayIgnored(int number);

private:
    struct Ends {
        platform::FileDescriptor output; // the main thread reads
        platform::FileDescriptor input;  // signal handlers and X threads write
    };
    // A non-blocking pipe; throws std::runtime_error when none can be made.
    static Ends openPipe();

    Ends ends_;
};

} // namespace tarnwell
