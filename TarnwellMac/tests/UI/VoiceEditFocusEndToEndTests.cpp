// A voice edit beside a background program that announces an accessibility focus from a window it
// never shows, as a clipboard manager's server does a moment after text is selected, while the
// keyboard focus stays in the field the user selected in. No Qt here: this file speaks X11 and runs
// the application binary.
#include "DictatingApplication.hpp"

#include "TestSupport/Desktop/FocusAnnouncer.hpp"

using namespace dictation_test;

// The press reads the selection of the frontmost application's own field, not of whatever announced
// a focus last: the edit rewrites the selection instead of typing the instruction over it.
TEST(VoiceEditFocusEndToEndTest, AFocusAnnouncedByABackgroundProgramLeavesTheSelectionToTheEdit)
{
    const struct {
        const char* why;
        bool quits;
    } cases[] = {
        {"the program still runs at the press", false},
        {"the program has quit since it announced the focus", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        START_DICTATING_APPLICATION(desktop, sound, application);
        editAnswers(application.app.service, desktop_test::cleanupReply("forward the document"));
        // Qualified: TextWindow.hpp's helper of the same name is found too.
        const auto field =
            dictation_test::textWindow(*desktop, {"--text", std::string(request), "--select", "12", "28"});
        ASSERT_TRUE(field) << "the text window never got the focus";
        ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();
        auto announcer = desktop_test::focusAnnouncer(*desktop);
        ASSERT_TRUE(announcer) << "the background program did not start";
        ASSERT_TRUE(application.heardFocusOf(*announcer)) << application.app.said();
        if (row.quits) {
            announcer.reset();
        }

        ASSERT_TRUE(application.dictate());

        EXPECT_TRUE(field->waitForLine("text:hey can you forward the document tomorrow", 60s))
            << application.app.log() << "\nThe application said:\n"
            << application.app.said();
        EXPECT_TRUE(application.app.waitForOutput("selectedText:end(chars=16)", 5s))
            << "the press read no selection; the application said:\n"
            << application.app.said();
    }
}

// Round after round, a background program claims the accessibility focus and quits right after, as
// the press comes: each of its connections on the accessibility bus goes while the application
// reads the selection, which still leaves every edit the field's selection.
TEST(VoiceEditFocusEndToEndTest, ProgramsThatQuitRightAfterClaimingTheFocusLeaveEveryEditItsSelection)
{
    START_DICTATING_APPLICATION(desktop, sound, application);
    editAnswers(application.app.service, desktop_test::cleanupReply("forward the document"));
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const auto field =
            dictation_test::textWindow(*desktop, {"--text", std::string(request), "--select", "12", "28"});
        ASSERT_TRUE(field) << "the text window never got the focus";
        ASSERT_TRUE(application.heardFocusOf(*field)) << application.app.said();
        auto announcer = desktop_test::focusAnnouncer(*desktop);
        ASSERT_TRUE(announcer) << "the background program did not start";
        ASSERT_TRUE(application.heardFocusOf(*announcer)) << application.app.said();
        announcer.reset();

        ASSERT_TRUE(application.dictate());

        EXPECT_TRUE(field->waitForLine("text:hey can you forward the document tomorrow", 60s))
            << application.app.log() << "\nThe application said:\n"
            << application.app.said();
    }
}
