/*
 * Checks how the main window's content turns the state of a shared permissions checker into a
 * sheet and a warning dot. A table drives scripted scenarios: each event changes the faked desktop
 * or the content, and both flags are compared after every step. The checker outlives any single
 * content, so a dismissal stored on it carries over to the next one. A second test checks that the
 * adapter between them exposes the checker's own state and not a copy.
 */
#include "CheckerFixture.hpp"

#include "TarnwellMac/UI/MainWindow/CheckerContentPermissions.hpp"
#include "TarnwellMac/UI/MainWindow/ContentViewModel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace tarnwell::test {
namespace {

// What the desktop answers at the next read of the checker.
struct Desktop {
    // The defaults describe a desktop with nothing missing, so a row that gives only a microphone
    // status, such as {denied}, keeps accessibility trusted and its dot comes from the microphone
    // alone.
    MicStatus microphone = MicStatus::authorized;
    bool trusted = true;
};

struct Appear {};
struct Dismiss {};
struct PlatformClose {};
// The application becomes active with the desktop answering differently.
struct Activate {
    Desktop desktop;
};
// The main window's content is made again (a new view over the same checker) and appears.
struct NewContent {};
using Event = std::variant<Appear, Dismiss, PlatformClose, Activate, NewContent>;

// One event and what must show right after it: whether the sheet is up and whether the dot is lit.
// The two differ when something is missing but the sheet has no reason to open or was closed.
struct Step {
    Event event;
    bool sheet;
    bool dot;
};

struct Scenario {
    // Declared first, so destroyed last: the model and the checker go before the fakes they were
    // built over.
    CheckerFixture desktop;
    std::shared_ptr<PermissionsChecker> checker;
    std::unique_ptr<ContentViewModel> model;

    explicit Scenario(Desktop start)
    {
        answer(start);
        checker = desktop.make();
        // The accessibility bus answers off the main thread, before the content is made.
        desktop.main.runUntilIdle();
        // An accessibility state not yet known counts as missing, so a content made before the
        // drain could start with the dot lit.
        model = makeContent();
    }
    std::unique_ptr<ContentViewModel> makeContent()
    {
        return std::make_unique<ContentViewModel>(std::make_unique<CheckerContentPermissions>(checker));
    }
    // Changes only what the fakes will say. The checker keeps its old state until it reads again,
    // which is why the activation event calls this before activate(). Both answers are replaced
    // each time: Activate{{denied}} also sets accessibility back to trusted.
    void answer(Desktop next)
    {
        desktop.microphone.current = next.microphone;
        desktop.accessibility.trusted = next.trusted;
    }
    void apply(const Event& event)
    {
        if (std::holds_alternative<Appear>(event)) {
            model->appeared();
        } else if (std::holds_alternative<Dismiss>(event)) {
            model->dismissPermissionsSheet();
        } else if (std::holds_alternative<PlatformClose>(event)) {
            model->permissionsSheetClosed();
        } else if (const auto* activation = std::get_if<Activate>(&event)) {
            answer(activation->desktop);
            desktop.activate();
        } else {
            // The new content is built on the same checker, so it finds an earlier dismissal
            // there. Making a new checker here would lose it.
            model = makeContent();
            model->appeared();
        }
    }
};

TEST(CheckerContentPermissionsTest, TheDotAndTheSheetFollowTheApplicationsChecker)
{
    using enum MicStatus;
    struct Row {
        const char* why;
        Desktop start;
        std::vector<Step> steps;
    };
    // The two ways of closing differ in what follows. After PlatformClose, a repeated denied keeps
    // the sheet down, but a change to notDetermined raises it again. After Dismiss, the same
    // change from denied to notDetermined leaves it down. The dot stays lit throughout, since the
    // microphone is still missing.
    const Row rows[] = {
        {"a microphone the sound server cannot vouch for raises the sheet once the content appears",
         {notDetermined},
         {{Appear{}, true, true}}},
        {"a sound server that stops answering is no permission: the dot, no sheet, until it is back",
         {authorized},
         {{Appear{}, false, false}, {Activate{{unavailable}}, false, true}, {Activate{{authorized}}, false, false}}},
        {"a change before the content appears raises nothing until it appears",
         {denied},
         {{Activate{{notDetermined}}, false, true}, {Appear{}, true, true}}},
        {"a microphone refused at a later activation raises the sheet over a shown content",
         {authorized},
         {{Appear{}, false, false}, {Activate{{denied}}, true, true}}},
        {"accessibility only lights the dot, and the next activation clears it",
         {authorized, false},
         {{Appear{}, false, true}, {Activate{{authorized, true}}, false, false}}},
        {"a sheet closed by the desktop comes back only when the microphone changes again",
         {denied},
         {{Appear{}, true, true},
          {PlatformClose{}, false, true},
          {Activate{{denied}}, false, true},
          {Activate{{notDetermined}}, true, true}}},
        {"closing the sheet holds for the run, even for a new content over the same checker",
         {denied},
         {{Appear{}, true, true},
          {Dismiss{}, false, true},
          {Activate{{notDetermined}}, false, true},
          {NewContent{}, false, true}}},
        {"granting the microphone takes the sheet's reason away but the dot follows the rest",
         {denied, false},
         {{Appear{}, true, true}, {PlatformClose{}, false, true}, {Activate{{authorized, false}}, false, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh checker for each row, because a dismissal would otherwise silence the sheet in
        // the rows after it.
        Scenario scenario(row.start);
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            scenario.apply(row.steps[i].event);
            EXPECT_EQ(scenario.model->showPermissionsSheet.get(), row.steps[i].sheet);
            EXPECT_EQ(scenario.model->permissionMissing.get(), row.steps[i].dot);
        }
    }
}

TEST(CheckerContentPermissionsTest, TheContentReadsAndWritesTheCheckersOwnState)
{
    CheckerFixture desktop;
    desktop.microphone.current = MicStatus::denied;
    const auto checker = desktop.make();
    CheckerContentPermissions permissions(checker);

    // Addresses are compared because equal values would also pass for a copy, which would miss
    // later changes.
    EXPECT_EQ(&permissions.microphoneStatus(), &checker->microphoneStatus);
    EXPECT_EQ(&permissions.accessibilityStatus(), &checker->accessibilityStatus);
    EXPECT_EQ(&permissions.inputMonitoringStatus(), &checker->inputMonitoringStatus);
    EXPECT_TRUE(permissions.anyMissing());

    permissions.setUserDismissedThisSession(true);
    EXPECT_TRUE(checker->userDismissedThisSession) << "the settings screen's checker sees the dismissal";

    desktop.microphone.current = MicStatus::authorized;
    // The re-read gets its accessibility answer through the main executor, so the queue is drained
    // before all three permissions are expected to be granted.
    checker->recheckAll();
    desktop.main.runUntilIdle();
    EXPECT_FALSE(permissions.anyMissing()) << "a re-read shows without a new view";
}

} // namespace
} // namespace tarnwell::test
