/*
 * Checks when the main window's model raises the permissions sheet and lights the dot. A fake
 * permissions source feeds it states, and the tests play the content appearing, the two ways of
 * closing the sheet, and rechecks. The dot follows all three permissions at every step, whereas
 * the sheet depends on the microphone, on whether the content has appeared and on whether the user
 * has dismissed it. The two closings differ: the close control settles the matter for the run, the
 * desktop's own means only until the microphone's state changes.
 */
#include "FakeContentPermissions.hpp"

#include "TarnwellMac/UI/MainWindow/ContentViewModel.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace tarnwell::test {
namespace {

using enum PermissionStatus;

struct Appear {};
struct Dismiss {};
struct PlatformClose {};
// Accessibility and input monitoring default to granted, so `{denied}` speaks of the microphone
// alone.
struct Recheck {
    PermissionStatus microphone;
    PermissionStatus accessibility = granted;
    PermissionStatus inputMonitoring = granted;
};
using Event = std::variant<Appear, Dismiss, PlatformClose, Recheck>;

// One event and what must hold straight after it: whether the sheet is up and whether the dot is
// lit.
struct Step {
    Event event;
    bool sheet;
    bool dot;
};

TEST(ContentViewModelTest, ThePermissionsSheetComesOnlyForTheMicrophoneAndStaysAwayOnceClosed)
{
    struct Row {
        const char* why;
        Recheck start;
        std::vector<Step> steps;
    };
    // Each row gets a new model, and its steps build on each other. In the row closed by the
    // desktop, denied to denied is no change and the sheet stays away, but denied to restricted is
    // one and brings it back. `unavailable` lights the dot like any state other than granted, yet
    // raises no sheet, since there is no permission the user could give.
    const Row rows[] = {
        {"a missing microphone raises the sheet as soon as the content appears",
         {notDetermined},
         {{Appear{}, true, true}}},
        {"accessibility missing lights the dot but never raises the sheet",
         {granted, denied},
         {{Appear{}, false, true}, {Recheck{granted, denied, notDetermined}, false, true}}},
        {"closed by the user: away for the rest of the run, whatever the microphone does",
         {denied},
         {{Appear{}, true, true},
          {Dismiss{}, false, true},
          {Recheck{notDetermined}, false, true},
          {Recheck{denied}, false, true}}},
        {"revoked while the application runs and never dismissed: the change raises it",
         {granted},
         {{Appear{}, false, false}, {Recheck{denied}, true, true}}},
        {"closed by the desktop's own means: only a real change raises it again",
         {denied},
         {{Appear{}, true, true},
          {PlatformClose{}, false, true},
          {Recheck{denied}, false, true},
          {Recheck{restricted}, true, true}}},
        {"a change before the content appears waits for the appearance",
         {granted},
         {{Recheck{denied}, false, true}, {Appear{}, true, true}}},
        {"granting the microphone while the sheet is up leaves it up; the dot goes",
         {denied},
         {{Appear{}, true, true}, {Recheck{granted}, true, false}}},
        {"the change reads the current state: a change back to granted raises nothing",
         {denied},
         {{Appear{}, true, true}, {PlatformClose{}, false, true}, {Recheck{granted}, false, false}}},
        {"a sound server not answering at the appearance is no permission to give: the dot only",
         {unavailable},
         {{Appear{}, false, true}}},
        {"the sound server hangs while the application runs: no sheet; back, it reads granted",
         {granted},
         {{Appear{}, false, false}, {Recheck{unavailable}, false, true}, {Recheck{granted}, false, false}}},
        {"a server back that refuses the microphone is a permission again: the sheet comes",
         {unavailable},
         {{Appear{}, false, true}, {Recheck{denied}, true, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto owned = std::make_unique<FakeContentPermissions>(row.start.microphone, row.start.accessibility,
                                                              row.start.inputMonitoring);
        // The model takes ownership of the fake, so a reference is kept before the move to change
        // its states later; it is valid only while the model lives.
        FakeContentPermissions& permissions = *owned;
        ContentViewModel model(std::move(owned));
        EXPECT_EQ(model.selectedTab.get(), SidebarTab::history) << "the first screen is History";
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = row.steps[i];
            if (std::holds_alternative<Appear>(step.event)) {
                model.appeared();
            } else if (std::holds_alternative<Dismiss>(step.event)) {
                model.dismissPermissionsSheet();
            } else if (std::holds_alternative<PlatformClose>(step.event)) {
                model.permissionsSheetClosed();
            } else {
                const auto& states = std::get<Recheck>(step.event);
                permissions.recheck(states.microphone, states.accessibility, states.inputMonitoring);
            }
            // No executor is drained between the event and these checks: the model must have
            // followed it by the time the call returns.
            EXPECT_EQ(model.showPermissionsSheet.get(), step.sheet);
            EXPECT_EQ(model.permissionMissing.get(), step.dot);
        }
    }
}

TEST(ContentViewModelTest, OnlyTheCloseControlMarksTheRunAsDismissed)
{
    auto owned = std::make_unique<FakeContentPermissions>(denied);
    FakeContentPermissions& permissions = *owned;
    ContentViewModel model(std::move(owned));
    model.appeared();
    model.permissionsSheetClosed();
    EXPECT_FALSE(permissions.userDismissedThisSession());
    // The sheet is put back up by hand, so that the same model can be closed the second way and
    // the two compared: the desktop's closing left the flag unset, the close control sets it.
    model.showPermissionsSheet = true;
    model.dismissPermissionsSheet();
    EXPECT_TRUE(permissions.userDismissedThisSession());

    // A new content comes with a fresh checker and asks again.
    ContentViewModel next(std::make_unique<FakeContentPermissions>(denied));
    next.appeared();
    EXPECT_TRUE(next.showPermissionsSheet.get());
}

} // namespace
} // namespace tarnwell::test
