// Dictations on a desktop without a window manager, where nothing names the active window and the
// keys reach the window under the pointer (the focus follows it). No Qt here: this file speaks X11
// and runs the application binary.
#include "DictatingApplication.hpp"

#include "TestSupport/Desktop/KeyboardTarget.hpp"
#include "TestSupport/Desktop/TerminalReceiver.hpp"

using namespace dictation_test;

// The application under the pointer is the one dictated into: xterm gets its own paste chord (a
// Control+V would reach its shell as ^V), and a voice edit in a GTK field reads the selection there
// and rewrites it (else the spoken instruction would replace the selection as if dictated).
TEST(FrontmostWithoutWindowManagerEndToEndTest, XtermGetsItsChordAndAVoiceEditRewritesTheSelectionUnderThePointer)
{
    START_DICTATING_APPLICATION_ON(withoutWindowManager, desktop, sound, application);
    desktop_test::KeyboardTarget keys(desktop->display());

    const desktop_test::TerminalReceiver received(dictated.size());
    ChildProcess terminal(
        {*desktop_test::findExecutable("xterm"), "-geometry", "80x10+700+100", "-e", "sh", "-c", received.command()},
        desktop->environment());
    const Window terminalWindow = keys.topLevel("XTerm");
    ASSERT_NE(terminalWindow, None) << "xterm never showed";
    keys.aim(PointerRoot, terminalWindow);

    ASSERT_TRUE(application.dictate());

    EXPECT_EQ(received.waitForInput(60s), dictated) << application.app.log();

    editAnswers(application.app.service, desktop_test::cleanupReply("forward the document"));
    const auto field = textWindow(*desktop, {"--text", std::string(request), "--select", "12", "28"});
    ASSERT_TRUE(field) << "the text window never got the focus";
    keys.aim(PointerRoot, keys.topLevel("TarnwellTextWindow"));
    ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();

    ASSERT_TRUE(application.dictate());

    EXPECT_TRUE(field->waitForLine("text:hey can you forward the document tomorrow", 60s))
        << application.app.log() << "\nThe application said:\n"
        << application.app.said();
    EXPECT_TRUE(application.app.waitForOutput("selectedText:end(chars=16)", 5s))
        << "the press read no selection; the application said:\n"
        << application.app.said();
}
