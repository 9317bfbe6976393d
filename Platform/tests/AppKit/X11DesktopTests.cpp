/*
 * Runs the X11 backends on a desktop started for each test: which application is frontmost, what
 * the workspace announces, which keystroke pastes into which window, and which keys are held. The
 * tests act as the other programs on the display, through child processes with windows, a focus
 * and pointer they aim, and extra connections that play a window manager or press keys. Answers
 * asked for directly are compared at once, while announcements come through callbacks that fill
 * vectors and counters under a mutex, and the test thread waits for them on a condition variable
 * up to a limit.
 */
#include "TestSupport/Desktop/KeyboardTarget.hpp"
#include "TestSupport/Desktop/TextWindow.hpp"
#include "TestSupport/Desktop/XTestKeyboard.hpp"

#include "Platform/AppKit/PasteChord.hpp"
#include "Platform/AppKit/X11KeyEventPoster.hpp"
#include "Platform/AppKit/X11KeyboardState.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/AppKit/X11Workspace.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

using desktop_test::helperLimit;
using desktop_test::textWindow;
using platform::KeyChord;
using platform::ModifierFlags;

TEST(X11DesktopTests, TheFrontmostApplicationIsTheActiveWindowsClassProcessAndTitle)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Workspace workspace(desktop->display());

    // The observer fills the vector while the test thread waits below, so both sides take this
    // mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<platform::RunningApplication>> activations;
    auto observation = workspace.notificationCenter().addObserver(
        std::string(platform::Workspace::didActivateApplicationNotification), [&](const platform::Notification& note) {
            const std::lock_guard lock(mutex);
            // An activation may carry no application, hence the optional inside the any; the cast
            // throws if the note holds another type.
            activations.push_back(std::any_cast<std::optional<platform::RunningApplication>>(note.object));
            changed.notify_all();
        });

    TARNWELL_START_TEXT_WINDOW(window, desktop, {"--window-class", "TarnwellEditor"});
    const auto frontmost = workspace.frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(frontmost->bundleIdentifier, "TarnwellEditor");
    EXPECT_EQ(frontmost->processIdentifier, window->pid());
    EXPECT_EQ(frontmost->localizedName, "Tarnwell test window");

    std::unique_lock lock(mutex);
    const bool announced = changed.wait_for(lock, helperLimit, [&] {
        // Only the newest activation counts: the vector may also hold an empty one or another
        // window's from before, and an empty optional must not be dereferenced.
        return !activations.empty() && activations.back() && activations.back()->processIdentifier == window->pid();
    });
    EXPECT_TRUE(announced);
}

// Without a window manager nothing names the active window: the frontmost application is the one
// the keys reach, the focused window's or, while the focus follows the pointer, the one under it.
TEST(X11DesktopTests, WithoutAWindowManagerTheFrontmostApplicationIsTheOneTheKeysReach)
{
    const auto xterm = desktop_test::findExecutable("xterm");
    if (!xterm) {
        GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11Workspace workspace(desktop->display());
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    // xterm takes its size in characters and its place in pixels: 40 columns by 10 rows, 600 to
    // the right and 400 down from the top-left corner. Without a window manager nobody else would
    // place it.
    desktop_test::ChildProcess terminal({*xterm, "-geometry", "40x10+600+400"}, desktop->environment());
    desktop_test::KeyboardTarget keys(desktop->display());
    const Window fieldWindow = keys.topLevel("TarnwellEditor");
    const Window terminalWindow = keys.topLevel("XTerm");
    ASSERT_NE(fieldWindow, None);
    ASSERT_NE(terminalWindow, None) << "xterm never showed";

    const struct {
        const char* why;
        Window focus;
        Window under; // the window the pointer is over; None: no window
        std::optional<std::string> frontmostClass;
        // Not compared when no application is expected, so the 0 of the last row stands for no
        // process.
        pid_t frontmostPid;
    } cases[] = {
        {"the focus follows the pointer, over the field", PointerRoot, fieldWindow, "TarnwellEditor", field->pid()},
        {"the focus follows the pointer, over xterm", PointerRoot, terminalWindow, "XTerm", terminal.pid()},
        {"the field's window has the focus, the pointer is over xterm", fieldWindow, terminalWindow, "TarnwellEditor",
         field->pid()},
        {"the focus follows the pointer, over no window", PointerRoot, None, std::nullopt, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        keys.aim(row.focus, row.under);
        const auto frontmost = workspace.frontmostApplication();
        ASSERT_EQ(frontmost.has_value(), row.frontmostClass.has_value());
        if (frontmost) {
            EXPECT_EQ(frontmost->bundleIdentifier, row.frontmostClass);
            EXPECT_EQ(frontmost->processIdentifier, row.frontmostPid);
        }
    }
}

namespace {

// Sets a window list on the root window as a window manager does.
void setRootWindows(platform::X11Connection& connection, const char* property, const std::vector<Window>& windows)
{
    // Xlib takes 32-bit property items as an array of long, also where a long has 64 bits; an
    // array of 32-bit integers would be read with the wrong stride.
    const std::vector<long> items(windows.begin(), windows.end());
    XChangeProperty(connection.display(), connection.root(), connection.atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    // Waits until the server has handled the change, so that another connection asking next sees
    // the new value.
    XSync(connection.display(), False);
}

} // namespace

// A window manager names a window active only once it has seen the focus arrive there, while the
// application that got it already shows it and tells the accessibility bus: a client of the
// manager's with the focus is the frontmost one before the manager names it. A focus on a window
// of the manager's own leaves the window it names frontmost. The test plays a manager that has not
// caught up, on a display without one.
TEST(X11DesktopTests, TheManagersClientWithTheFocusIsFrontmostBeforeTheManagerNamesItActive)
{
    const auto xterm = desktop_test::findExecutable("xterm");
    if (!xterm) {
        GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
    }
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11Workspace workspace(desktop->display());
    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    desktop_test::ChildProcess terminal({*xterm, "-geometry", "40x10+600+400"}, desktop->environment());
    desktop_test::KeyboardTarget keys(desktop->display());
    const Window fieldWindow = keys.topLevel("TarnwellEditor");
    const Window terminalWindow = keys.topLevel("XTerm");
    ASSERT_NE(fieldWindow, None);
    ASSERT_NE(terminalWindow, None) << "xterm never showed";
    platform::X11Connection manager(desktop->display());
    const Window managersOwn = XCreateSimpleWindow(manager.display(), manager.root(), 0, 0, 1, 1, 0, 0, 0);
    // The server gives the focus only to a viewable window, so this one has to be mapped before a
    // row aims at it. The request goes out at the latest with the XSync in the next call.
    XMapWindow(manager.display(), managersOwn);
    // managersOwn is left out of the list, which is what tells it from a client in the last row:
    // there the focus is on no listed window, and the named xterm stays frontmost.
    setRootWindows(manager, "_NET_CLIENT_LIST", {fieldWindow, terminalWindow});

    const struct {
        const char* why;
        Window focus;
        Window named; // _NET_ACTIVE_WINDOW
        std::string frontmostClass;
        pid_t frontmostPid;
    } cases[] = {
        {"the field got the focus, the manager still names xterm", fieldWindow, terminalWindow, "TarnwellEditor",
         field->pid()},
        {"xterm got the focus, the manager still names the field", terminalWindow, fieldWindow, "XTerm",
         terminal.pid()},
        {"the manager's own window has the focus, xterm named", managersOwn, terminalWindow, "XTerm", terminal.pid()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        // The name is set before the focus moves, so the workspace finds the new focus beside a
        // name that disagrees with it.
        setRootWindows(manager, "_NET_ACTIVE_WINDOW", {row.named});
        keys.aim(row.focus, None);
        const auto frontmost = workspace.frontmostApplication();
        ASSERT_TRUE(frontmost);
        EXPECT_EQ(frontmost->bundleIdentifier, row.frontmostClass);
        EXPECT_EQ(frontmost->processIdentifier, row.frontmostPid);
    }
}

TEST(X11DesktopTests, AFieldGetsThePasteKeystrokeAndATerminalOnlyItsOwnChord)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Pasteboard pasteboard(desktop->display());
    platform::X11KeyEventPoster keys(desktop->display());
    ASSERT_TRUE(keys.canPost());
    pasteboard.setString("echo dictated");

    TARNWELL_START_TEXT_WINDOW(terminal, desktop, {"--window-class", "XTerm", "--terminal"});
    const auto chord = platform::PasteChord::forWindowClass("XTerm");
    // Control+V reaches the terminal as a plain key, and the "key:" line shows that it arrived.
    // The text is expected only after the terminal's own chord, Shift+Insert.
    ASSERT_TRUE(keys.post({.key = "v", .modifiers = ModifierFlags::control}));
    EXPECT_TRUE(terminal->waitForLine("key:control+v", helperLimit));
    ASSERT_TRUE(keys.post(chord));
    // The line is found by its beginning and returned whole, so the comparison covers the pasted
    // text too.
    EXPECT_EQ(terminal->waitForLine("text:", helperLimit), "text:echo dictated");
    // Closed before the field opens, so that the next keystroke cannot land in the terminal.
    terminal.reset();

    TARNWELL_START_TEXT_WINDOW(field, desktop, {"--window-class", "TarnwellEditor"});
    ASSERT_TRUE(keys.post(platform::PasteChord::forWindowClass("TarnwellEditor")));
    EXPECT_EQ(field->waitForLine("text:", helperLimit), "text:echo dictated");
}

TEST(X11DesktopTests, AnApplicationWhoseWindowIsGoneIsAnnouncedAsQuitAndTheScreenSaverAsScreensSleeping)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true});
    platform::X11Workspace workspace(desktop->display());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<pid_t> quit;
    std::vector<pid_t> activated;
    int screenSleeps = 0;
    auto& center = workspace.notificationCenter();
    auto activations = center.addObserver(
        std::string(platform::Workspace::didActivateApplicationNotification), [&](const platform::Notification& note) {
            const auto* application = note.objectAs<std::optional<platform::RunningApplication>>();
            const std::lock_guard lock(mutex);
            // The pointer says whether the note holds this type, the optional whether it names an
            // application. The waiting thread is woken either way and looks at the vector again.
            if (application != nullptr && *application) activated.push_back((*application)->processIdentifier);
            changed.notify_all();
        });
    auto terminations = center.addObserver(
        std::string(platform::Workspace::didTerminateApplicationNotification), [&](const platform::Notification& note) {
            const std::lock_guard lock(mutex);
            quit.push_back(note.objectAs<platform::RunningApplication>()->processIdentifier);
            changed.notify_all();
        });
    auto sleeps = center.addObserver(std::string(platform::Workspace::screensDidSleepNotification),
                                     [&](const platform::Notification&) {
                                         const std::lock_guard lock(mutex);
                                         ++screenSleeps;
                                         changed.notify_all();
                                     });

    // Stays open to the end, so that a quit wrongly announced for an application still there would
    // show up in the vector.
    TARNWELL_START_TEXT_WINDOW(staying, desktop, {"--window-class", "TarnwellStaying"});
    auto leaving = textWindow(*desktop, {"--window-class", "TarnwellLeaving"});
    ASSERT_NE(leaving, nullptr);
    // Kept now, as the object is gone after the reset while the pid is still needed to check the
    // announcement.
    const pid_t leavingPid = leaving->pid();
    {
        // A window that closes before the workspace ever listed it was never a running application to it.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, helperLimit, [&] {
            return std::find(activated.begin(), activated.end(), leavingPid) != activated.end();
        }));
    }
    leaving.reset();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, helperLimit, [&] { return !quit.empty(); }));
        // Compares the whole vector, so a second entry for the same process fails as well as one
        // for the application that stays.
        EXPECT_EQ(quit, std::vector<pid_t>{leavingPid}) << "only the application that quit";
    }

    Display* display = XOpenDisplay(desktop->display().c_str());
    ASSERT_NE(display, nullptr);
    XForceScreenSaver(display, ScreenSaverActive);
    // Sends the buffered request now; nothing else on this connection would push it out before the
    // wait below.
    XFlush(display);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, helperLimit, [&] { return screenSleeps > 0; }));
    }
    XCloseDisplay(display);
}

// What a paste waits on: any key of the hotkey still down, the synthetic ones another client holds
// included.
TEST(X11DesktopTests, TheKeyboardStateSeesEveryKeyOfAChordThatIsStillDown)
{
    TARNWELL_START_DESKTOP(desktop, {});
    platform::X11KeyboardState keyboard(desktop->display());
    desktop_test::XTestKeyboard user(desktop->display());
    // The chord has two parts, a key and a modifier, and one of them being down is enough: the
    // rows below hold a single key at a time.
    const KeyChord superPeriod{.key = "period", .modifiers = ModifierFlags::super};
    const struct {
        const char* why;
        const char* held;
        bool down;
    } cases[] = {
        {"the chord's own key", "period", true},
        {"the left Super key", "Super_L", true},
        {"the right Super key counts as Super too", "Super_R", true},
        {"a modifier outside the chord", "Shift_L", false},
        {"another key", "comma", false},
    };
    EXPECT_FALSE(keyboard.isAnyDown(superPeriod)) << "nothing held yet";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        user.press(row.held);
        EXPECT_EQ(keyboard.isAnyDown(superPeriod), row.down);
        // Released within the row, as a key of the chord left down would make the later rows read
        // true.
        user.release(row.held);
        EXPECT_FALSE(keyboard.isAnyDown(superPeriod));
    }
    // A name that stands for no key, together with no modifiers, leaves nothing to look for: the
    // answer is false, not a failure.
    EXPECT_FALSE(keyboard.isAnyDown({.key = "no-such-key", .modifiers = ModifierFlags::none}));
}
