// The paste service over the real clipboard of a program whose X server has no XFixes (see
// XFixesQueryExtension.cpp): no change of the clipboard's owner between other clients is
// reported, and a take from this process comes only as the SelectionClear the server sends it.
// What a user meets there is what they meet beside XFixes.
#include "TarnwellMac/tests/App/PasteDesktopScenarios.hpp"

#include "Platform/Foundation/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

// Each test shows that its clipboard found no XFixes: the path it is about ran.
class PasteServiceWithoutXFixesDesktopTests : public testing::Test {
protected:
    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_TRUE(log_.contains("the X server has no XFixes extension")) << "the clipboard found XFixes";
        }
    }

private:
    const platform::LogCapture log_;
};

} // namespace

TEST_F(PasteServiceWithoutXFixesDesktopTests,
       ATextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aTextFieldInAnotherProcessGetsTheDictationAndTheUsersClipboardComesBackWhole(*desktop);
}

// The SelectionClear tells of the take.
TEST_F(PasteServiceWithoutXFixesDesktopTests, AClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardTakenBeforeTheKeystrokeGetsNoKeystrokeAndIsReportedTaken(*desktop);
}

TEST_F(PasteServiceWithoutXFixesDesktopTests,
       AClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardReownedWithTheVeryTextBeforeTheKeystrokeIsUnseenAndComesBackLater(*desktop);
}

// No notification names the field's application as the new owner: the owner the server names as
// the SelectionClear arrives does.
TEST_F(PasteServiceWithoutXFixesDesktopTests, TheUsersCopyOfTheDictatedTextJustAfterTheRestoreStays)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::theUsersCopyOfTheDictatedTextJustAfterTheRestoreStays(*desktop);
}

// Nothing reports the manager quitting: the read at the hold's end finds nobody serving the text.
TEST_F(PasteServiceWithoutXFixesDesktopTests, AClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    tarnwell::test::aClipboardLeftWithoutAnOwnerDuringTheHoldGetsTheUsersClipboardBack(*desktop);
}
