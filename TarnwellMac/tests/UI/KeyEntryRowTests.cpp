#include "ScreenRendering.hpp"

#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TarnwellMac/UI/Settings/KeyEntryRow.hpp"
#include "TarnwellMac/UI/Shared/ProgressRing.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;
using Kind = KeyEntryBadge::Kind;

// The account page's side of one key row: the fields it owns and its validate action.
struct KeyRowPage {
    // The key is kept exactly as typed, surrounding blanks included. Trimming happens when the row
    // copies it or decides whether it is blank.
    platform::Published<std::string> keyField;
    platform::Published<bool> isRevealed{false};
    platform::Published<bool> isValidating{false};
    // An empty optional means that no validation has finished yet, which is different from a
    // refused key.
    platform::Published<std::optional<BYOKValidationResult>> status;
    // Counts calls of the validate action. The action does nothing else, so a test has to raise
    // isValidating itself to imitate a running validation.
    int validations = 0;

    platform::InMemoryPasteboard pasteboard;
    platform::ManualClock clock;
    platform::ManualExecutor main;

    // The action captures this page by pointer, so the page must neither move nor be destroyed
    // while the row exists.
    std::unique_ptr<KeyEntryRowModel> makeRow()
    {
        return std::make_unique<KeyEntryRowModel>(
            "Groq API Key", "gsk_…",
            KeyEntryRowModel::Bindings{keyField, isRevealed, isValidating, status, [this] { ++validations; }},
            pasteboard, clock, main);
    }

    // Work already queued runs before the clock moves, so a timer it starts counts from the old
    // time. The second run carries out what the timers that came due have posted to the executor.
    void advance(platform::Clock::Duration delta)
    {
        main.runUntilIdle();
        clock.advance(delta);
        main.runUntilIdle();
    }
};

TEST(KeyEntryBadgeTest, EachStateShowsItsLabelIconAndColour)
{
    struct Case {
        const char* why;
        bool isValidating;
        std::optional<BYOKValidationResult> status;
        KeyEntryBadge expected;
    };
    // The flag takes precedence over the result: with validating true, a valid key still gives the
    // spinner badge, which has no icon name. The first case expects a default badge, so a
    // default-constructed KeyEntryBadge must keep meaning "show nothing".
    const Case cases[] = {
        {"nothing validated yet shows nothing", false, std::nullopt, {}},
        {"a key the vendor accepts", false, BYOKValidationResult::valid(),
         {Kind::result, "Valid", "checkmark.circle.fill", StateColour::green}},
        {"a key the vendor refuses", false, BYOKValidationResult::invalid(),
         {Kind::result, "Invalid — key rejected", "xmark.circle.fill", StateColour::red}},
        {"rate limiting means the key got through", false, BYOKValidationResult::throttled(),
         {Kind::result, "Rate limited — key likely valid", "clock.badge.exclamationmark", StateColour::orange}},
        {"no answer says nothing about the key", false, BYOKValidationResult::networkError(),
         {Kind::result, "Network error — try again", "wifi.exclamationmark", StateColour::orange}},
        {"another vendor status is named in the label", false, BYOKValidationResult::vendorError(503),
         {Kind::result, "Service error (503) — try again", "exclamationmark.triangle.fill", StateColour::orange}},
        {"a running validation hides the earlier result", true, BYOKValidationResult::valid(),
         {Kind::validating, "Validating…", "", StateColour::secondary}},
        {"a first validation shows the spinner too", true, std::nullopt,
         {Kind::validating, "Validating…", "", StateColour::secondary}},
    };
    for (const Case& c : cases) {
        // Adds the case's reason to a failure message, as every case shares the one expectation
        // below.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(KeyEntryBadge::of(c.isValidating, c.status), c.expected);
    }
}

TEST(KeyEntryRowModelTest, CopyPutsTheTrimmedKeyOnThePasteboardAndTheFieldKeepsItsText)
{
    KeyRowPage page;
    auto row = page.makeRow();
    // Blanks at both ends and a newline, as a pasted key may have. The pasteboard gets the ten
    // characters between them.
    page.keyField = "  gsk_abc123 \n";

    row->copyKey();

    EXPECT_EQ(page.pasteboard.string(), "gsk_abc123");
    EXPECT_EQ(page.keyField.get(), "  gsk_abc123 \n");
    EXPECT_TRUE(row->justCopied.get());
    EXPECT_EQ(row->copyIcon(), "checkmark");
}

TEST(KeyEntryRowModelTest, TheCheckmarkTurnsBackAfterOneAndAHalfSecondsOfTheRuntimeClock)
{
    KeyRowPage page;
    auto row = page.makeRow();
    page.keyField = "gsk_abc123";

    row->copyKey();
    // One millisecond short of the limit. The next step lands on 1500 ms exactly, where the reset
    // must already run.
    page.advance(1499ms);
    EXPECT_TRUE(row->justCopied.get());
    page.advance(1ms);
    EXPECT_FALSE(row->justCopied.get());
    EXPECT_EQ(row->copyIcon(), "doc.on.doc");
    // The copied text stays where it was put.
    EXPECT_EQ(page.pasteboard.string(), "gsk_abc123");
}

TEST(KeyEntryRowModelTest, ASecondCopyDoesNotPutOffTheFirstCopysReset)
{
    KeyRowPage page;
    auto row = page.makeRow();
    page.keyField = "gsk_abc123";

    // Each copy starts its own reset and leaves earlier ones alone. This one is due at 1500 ms and
    // the copy at 1000 ms is due at 2500 ms, so the icon turns back at 1500 ms, only half a second
    // after the second copy.
    row->copyKey();
    page.advance(1s);
    row->copyKey();
    page.advance(500ms);
    EXPECT_FALSE(row->justCopied.get()) << "the first copy's reset is due and turns the icon back";

    // A third copy shows the checkmark again; the second copy's reset, still pending, ends it.
    row->copyKey();
    // The time is now 2500 ms and the second copy's reset has just run. The third copy was made at
    // 1500 ms, so its own reset is due at 3000 ms.
    page.advance(1s);
    EXPECT_FALSE(row->justCopied.get());
    // At 3000 ms the last reset finds the flag already cleared, which must do no harm.
    page.advance(500ms);
    EXPECT_FALSE(row->justCopied.get());
    EXPECT_EQ(page.clock.pendingTimers(), 0u) << "every reset has run";
}

TEST(KeyEntryRowModelTest, DroppingTheRowCancelsItsPendingReset)
{
    KeyRowPage page;
    auto row = page.makeRow();
    page.keyField = "gsk_abc123";
    row->copyKey();

    // The row goes while its reset is still waiting for 1500 ms. Advancing by two seconds passes
    // that moment, so a reset that was not cancelled would run on a destroyed row.
    row.reset();
    page.advance(2s); // under the address sanitiser, a reset that outlived its row would fail here
    EXPECT_EQ(page.main.pending(), 0u);
}

TEST(KeyEntryRowModelTest, ABlankKeyCanNeitherBeCopiedNorValidated)
{
    KeyRowPage page;
    auto row = page.makeRow();
    // Known content makes an unwanted write visible, even one that would only put an empty string
    // there.
    page.pasteboard.setString("earlier clipboard");
    page.keyField = " \n\t ";

    EXPECT_FALSE(row->isCopyEnabled());
    EXPECT_FALSE(row->isValidateEnabled());
    // Both methods are called directly, past the disabled buttons, so the model has to refuse a
    // blank key by itself.
    row->copyKey();
    row->validate();

    EXPECT_EQ(page.pasteboard.string(), "earlier clipboard");
    EXPECT_FALSE(row->justCopied.get());
    EXPECT_EQ(page.validations, 0);
}

TEST(KeyEntryRowModelTest, ValidateAsksThePageOnlyWhileNoValidationRuns)
{
    KeyRowPage page;
    auto row = page.makeRow();
    page.keyField = "gsk_abc123";
    // An earlier result does not stop the key from being validated again; only a running
    // validation does.
    page.status = BYOKValidationResult::valid();

    row->validate();
    EXPECT_EQ(page.validations, 1);

    page.isValidating = true;
    EXPECT_FALSE(row->isValidateEnabled());
    EXPECT_TRUE(row->isCopyEnabled()) << "copying does not wait for the validation";
    EXPECT_EQ(row->badge().kind, Kind::validating);
    row->validate();
    EXPECT_EQ(page.validations, 1);
}

// The flag belongs to the page, so the row flips it there and derives icon, help text and
// selection rule from it. Selecting everything takes both a revealed field and some text in it.
TEST(KeyEntryRowModelTest, RevealFlipsThePagesFlagAndOnlyThePlainFieldSelectsAll)
{
    KeyRowPage page;
    auto row = page.makeRow();
    page.keyField = " gsk_abc123";

    EXPECT_EQ(row->revealIcon(), "eye");
    EXPECT_EQ(row->revealHelp(), "Show key");
    EXPECT_FALSE(row->selectsAllWhenEditingStarts()) << "the secure field never selects";

    row->toggleReveal();
    EXPECT_TRUE(page.isRevealed.get());
    EXPECT_EQ(row->revealIcon(), "eye.slash");
    EXPECT_EQ(row->revealHelp(), "Hide key");
    EXPECT_TRUE(row->selectsAllWhenEditingStarts());
    EXPECT_EQ(page.keyField.get(), " gsk_abc123");

    page.keyField = "";
    EXPECT_FALSE(row->selectsAllWhenEditingStarts()) << "an empty field has nothing to select";
}

// The widget over the same page fields.
struct KeyRowScreen {
    // Member order matters. The application must exist before the widget, and the page before the
    // view whose row is built from it. Destruction runs the other way, so the row goes before the
    // page it refers to.
    QApplication& application = offscreenApplication();
    KeyRowPage page;
    KeyEntryRow view{page.makeRow()};

    template <class W>
    W& part(const char* name)
    {
        auto* found = view.findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    QLineEdit& field() { return part<QLineEdit>("keyField"); }
    // The widget must exist even when hidden, since part() reports a failure for an unknown name.
    // The window need not be on screen for the answer to be right.
    bool shown(const char* name) { return part<QWidget>(name).isVisibleTo(&view); }
};

TEST(KeyEntryRowTest, TheFieldFollowsThePageAndTypingWritesBack)
{
    KeyRowScreen screen;
    EXPECT_EQ(screen.field().placeholderText(), "gsk_…");
    EXPECT_EQ(screen.part<QLabel>("title").text(), "Groq API Key");
    EXPECT_EQ(screen.field().echoMode(), QLineEdit::Password);

    screen.page.keyField = "gsk_loaded";
    // No events are processed in between: a change of the page's field has to reach the widget at
    // once.
    EXPECT_EQ(screen.field().text(), "gsk_loaded");

    // insert() adds at the cursor, so without clearing first the typed text would be joined to the
    // loaded key.
    screen.field().setText("");
    screen.field().insert(" gsk_typed ");
    EXPECT_EQ(screen.page.keyField.get(), " gsk_typed ");

    screen.part<QToolButton>("revealButton").click();
    EXPECT_TRUE(screen.page.isRevealed.get());
    EXPECT_EQ(screen.field().echoMode(), QLineEdit::Normal);
    EXPECT_EQ(screen.field().text(), " gsk_typed ") << "revealing keeps the text";
    EXPECT_EQ(screen.part<QToolButton>("revealButton").toolTip(), "Hide key");
}

TEST(KeyEntryRowTest, ButtonsFollowTheKeyAndTheValidation)
{
    KeyRowScreen screen;
    auto& copy = screen.part<QToolButton>("copyButton");
    auto& validate = screen.part<QPushButton>("validateButton");
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_FALSE(validate.isEnabled());
    EXPECT_EQ(copy.toolTip(), "Copy key");

    // The blanks do not count against the key: what is left after trimming enables both buttons.
    screen.page.keyField = " gsk_abc ";
    EXPECT_TRUE(copy.isEnabled());
    EXPECT_TRUE(validate.isEnabled());

    validate.click();
    EXPECT_EQ(screen.page.validations, 1);
    screen.page.isValidating = true;
    EXPECT_FALSE(validate.isEnabled());
    EXPECT_TRUE(screen.shown("badgeSpinner"));
    EXPECT_EQ(screen.part<QLabel>("badgeText").text(), "Validating…");

    // The result is set while the flag is still up, so the spinner gives way directly to it. In
    // the opposite order the badge would be empty for a moment, as there is no earlier result
    // here.
    screen.page.status = BYOKValidationResult::vendorError(503);
    screen.page.isValidating = false;
    EXPECT_TRUE(validate.isEnabled());
    EXPECT_FALSE(screen.shown("badgeSpinner"));
    EXPECT_EQ(screen.part<QLabel>("badgeText").text(), "Service error (503) — try again");
    // The widget keeps the symbol name in a dynamic property, which lets a test compare names
    // instead of pixels.
    EXPECT_EQ(screen.part<QLabel>("badgeIcon").property("systemImage").toString(), "exclamationmark.triangle.fill");

    copy.click();
    EXPECT_EQ(screen.page.pasteboard.string(), "gsk_abc");
    EXPECT_EQ(copy.property("systemImage").toString(), "checkmark");
    // Uses the model's own constant, so this test follows a change of the duration. The model test
    // above is the one that fixes it at 1500 ms.
    screen.page.advance(KeyEntryRowModel::copiedFor);
    EXPECT_EQ(copy.property("systemImage").toString(), "doc.on.doc");
}

TEST(KeyEntryRowTest, FocusSelectsTheWholeKeyOnlyWhenRevealed)
{
    struct Case {
        const char* why;
        bool revealed;
        bool selectsAll;
    };
    const Case cases[] = {
        {"the plain field selects the key so it can be replaced at once", true, true},
        {"the secure field leaves the cursor where the click put it", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KeyRowScreen screen;
        // Key and reveal flag are set before the focus arrives, because the decision to select is
        // made when editing starts.
        screen.page.keyField = "gsk_abc123";
        screen.page.isRevealed = c.revealed;
        // A widget can take keyboard focus only in a shown, active window, unlike the other tests
        // here, which never show theirs themselves.
        screen.view.show();
        screen.view.activateWindow();
        // Clears any selection left from setting up, so that one found later comes from the focus.
        screen.field().deselect();
        screen.field().setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        if (!screen.field().hasFocus()) {
            // GTEST_SKIP returns from the whole test, so the remaining case is not tried either.
            GTEST_SKIP() << "the offscreen platform gave no keyboard focus";
        }
        // The selection is made on the event loop's turn after the one that brought the focus.
        QApplication::processEvents();
        // Comparing two booleans serves both cases: the revealed field must have the whole key
        // selected, the secure one must not.
        EXPECT_EQ(screen.field().selectedText() == "gsk_abc123", c.selectsAll);
    }
}

TEST(KeyEntryRowTest, RendersEachBadge)
{
    const std::pair<const char*, std::optional<BYOKValidationResult>> states[] = {
        {"key-row-empty", std::nullopt},
        {"key-row-valid", BYOKValidationResult::valid()},
        {"key-row-invalid", BYOKValidationResult::invalid()},
        {"key-row-vendor-error", BYOKValidationResult::vendorError(503)},
    };
    for (const auto& [name, status] : states) {
        KeyRowScreen screen;
        // Without a result the field stays empty, so the first picture shows the placeholder and
        // no badge.
        if (status) {
            screen.page.keyField = "gsk_abcdefghijklmnop";
        }
        screen.page.status = status;
        renderScreen(screen.view, {520, 80}, name);
        // Badge text is visible exactly when there is a result, since no validation is running in
        // these states.
        EXPECT_EQ(screen.shown("badgeText"), status.has_value()) << name;
    }
    KeyRowScreen validating;
    validating.page.keyField = "AIzaSyExampleKey";
    validating.page.isRevealed = true;
    validating.page.isValidating = true;
    // Copying works during a validation, and the clock is never advanced here, so the checkmark is
    // still up when the picture is taken. One image thus covers the spinner, the revealed key and
    // the copied icon together.
    validating.view.model().copyKey();
    renderScreen(validating.view, {520, 80}, "key-row-validating-revealed-copied");
    EXPECT_TRUE(validating.shown("badgeSpinner"));
}

} // namespace
} // namespace tarnwell::test
