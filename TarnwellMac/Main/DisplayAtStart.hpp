#pragma once

#include <QtGlobal>

namespace tarnwell {

// The X display as the start first meets it, before anything of the start is made. Qt aborts the
// process (a core) where its platform plugin cannot connect, so main() checks first that the
// display answers; one that goes between that check and Qt's own connection fails Qt all the
// same, and while an object of this type lives, around QApplication's making, that failure ends
// the process as the check does. Either way the standard error says that the display cannot be
// opened, and the status is missingStatus.
class DisplayAtStart {
public:
    static constexpr int missingStatus = 1;

    // Whether DISPLAY names a display that takes a connection; where it is unset or no server
    // answers, says so on the standard error and returns false. Waits as long as a server that
    // takes the connection takes to answer it.
    static bool answers();

    // Until it goes, a fatal message of Qt ends the process with missingStatus where the display
    // does not answer by then; any other message, a fatal one with the display there too, goes on
    // to the handler before it. So does a crash (SIGSEGV, SIGBUS) where the server of a local
    // display no longer takes a connection (Qt's plugin reads the replies of a connection that
    // broke as it was made); any other crash goes on to the handler before. One at a time.
    DisplayAtStart();
    // Gives Qt's messages back to the handler before it.
    ~DisplayAtStart();
    DisplayAtStart(const DisplayAtStart&) = delete;
    DisplayAtStart& operator=(const DisplayAtStart&) = delete;

private:
    static void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

} // namespace tarnwell
